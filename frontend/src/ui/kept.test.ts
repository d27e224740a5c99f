import { describe, expect, it } from "vitest";
import { discardText, unsentText, versionText, type KeptUnsent, type KeptVersion } from "./kept";

const file = (changes: number, refused?: number): KeptUnsent => ({ file: "f", workspaceId: "w", workspaceName: "Studio", keptAt: 0, changes, refused });

describe("unsentText", () => {
  // Home says what is true of the file: refused when last sent, or offered because the access is back.
  it.each([
    [file(1), "1 change to Studio made on this computer was not sent before access to it was lost. You have access again."],
    [file(2, 0), "2 changes to Studio made on this computer were not sent before access to it was lost. You have access again."],
    [file(1, 1), "1 change to Studio made on this computer was not sent before access to it was lost. The server refused it when last sent."],
    [file(3, 3), "3 changes to Studio made on this computer were not sent before access to it was lost. The server refused them when last sent."],
    [file(3, 1), "3 changes to Studio made on this computer were not sent before access to it was lost. The server refused 1 of them when last sent."],
  ])("%o", (u, text) => {
    expect(unsentText(u)).toBe(text);
  });
});

describe("discardText", () => {
  // Discard tells what goes: nothing the records on this computer hold too.
  it.each([
    [{ changes: 2 }, "They are nowhere else: once discarded, they cannot be had back."],
    [{ changes: 2, heldHere: 0 }, "They are nowhere else: once discarded, they cannot be had back."],
    [{ changes: 1, heldHere: 1 }, "The record on this computer holds it too: discarding the file leaves the record as it is."],
    [{ changes: 2, heldHere: 2 }, "The records on this computer hold them too: discarding the file leaves the records as they are."],
    [{ changes: 3, heldHere: 1 }, "The records on this computer hold 1 of them too; the others are nowhere else: once discarded, they cannot be had back."],
  ])("%o", (f, text) => {
    expect(discardText(f)).toBe(text);
  });
});

describe("versionText", () => {
  const version = (fields: string[], newerHere?: boolean): KeptVersion => ({
    collection: "contacts", id: "c", label: "Carol", workspaceId: "w", fields, replacedAt: 0, until: 1, newerHere,
  });
  // Home names whose change stands: another computer's, or this computer's own that a change put back met.
  it.each([
    [version(["name"]), "Your change to Carol made on this computer was replaced by a newer change from another computer. Your version of name is kept here."],
    [version([]), "Your change to Carol made on this computer was replaced by a newer change from another computer. Your version is kept here."],
    [version(["name", "phone"], true), "Your kept change to Carol was put back over a newer change made on this computer, which stands. Your kept version of name and phone is kept here."],
    [version([], true), "Your kept change to Carol was put back over a newer change made on this computer, which stands. Your kept version is kept here."],
  ])("%o", (v, text) => {
    expect(versionText(v)).toBe(text);
  });
});
