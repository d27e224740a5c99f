import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeBackend, type Handler } from "../account/testing";
import { draftFromEntry, type CalendarEntry } from "../../model/calendar/logic";
import { entry } from "../../model/calendar/testEntry";
import { EntryEditor } from "./EntryEditor";
import { OUTLOOK_PREVIEW_HINT, descriptionView, readDescription, textPieces, wantsDescription, type EventDescription } from "./description";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const imported = (over: Partial<CalendarEntry> = {}) =>
  entry({ id: "e1", type: "event", title: "Review", workspaceId: "W", externalProvider: "ms", externalOrigin: "provider", ...over });
const answer = (over: Partial<EventDescription> = {}): EventDescription => ({
  text: "Agenda https://docs.example.com/a",
  links: ["https://docs.example.com/a"],
  source: "provider",
  provider: "ms",
  reason: null,
  notesInDescription: false,
  ...over,
});

function open(e: CalendarEntry, handlers: Record<string, Handler>, readOnly = false) {
  const fake = fakeBackend(handlers);
  render(<EntryEditor draft={draftFromEntry(e)} readOnly={readOnly} be={fake.be} onClose={() => {}} onSave={() => {}} onDelete={() => {}} onComplete={() => {}} />);
  return fake;
}

describe("which entries ask for their description", () => {
  it.each([
    ["an import", { externalProvider: "google", externalOrigin: "provider" }, true],
    ["an import from before the origin column", { externalProvider: "ms", externalOrigin: null }, true],
    ["made here with guests", { externalProvider: "ms", externalOrigin: "local", attendeeEmails: ["g@x.io"] }, true],
    ["made here without guests", { externalProvider: "ms", externalOrigin: "local", attendeeEmails: [] }, false],
    ["never linked", { externalProvider: null }, false],
  ] as const)("%s: %s", (_name, over, wanted) => {
    expect(wantsDescription(entry(over as Partial<CalendarEntry>))).toBe(wanted);
  });
});

describe("the description's display rules", () => {
  it("shows a provider text under its heading and hides the notes it begins with", () => {
    const v = descriptionView(imported(), "Agenda…", answer({ notesInDescription: true }), false);
    expect(v.box?.title).toBe("Description from Outlook");
    expect(v.hideNotes).toBe(true);
    expect(descriptionView(imported(), "Agenda", answer(), false).hideNotes).toBe(false);
    expect(descriptionView(imported({ externalProvider: "google" }), "", answer({ provider: "google" }), false).box?.title).toBe(
      "Description from Google Calendar",
    );
    expect(descriptionView(imported(), "", answer({ text: "  \n " }), false).box).toBeNull();
  });

  it("shows an entry made here only for a link its notes lack", () => {
    const local = imported({ externalOrigin: "local", attendeeEmails: ["g@x.io"] });
    expect(descriptionView(local, "See https://docs.example.com/a", answer({ notesInDescription: true }), false).box).toBeNull();
    expect(descriptionView(local, "See http://www.docs.example.com/a/", answer(), false).box).toBeNull();
    const v = descriptionView(local, "See the agenda", answer({ notesInDescription: true }), false);
    expect(v.box).not.toBeNull();
    expect(v.hideNotes).toBe(false);
    expect(descriptionView(local, "See", answer({ links: [] }), false).box).toBeNull();
  });

  it("lists a stored answer's links, and gives the Outlook hint only for an unlinked import with notes", () => {
    const stored = answer({ source: "stored", reason: "no_link", links: ["https://a.example/x", "mailto:x"] });
    const v = descriptionView(imported(), "Preview", stored, false);
    expect(v.box).toBeNull();
    expect(v.linksUnderNotes).toEqual(["https://a.example/x"]);
    expect(v.hint).toBe(OUTLOOK_PREVIEW_HINT);
    expect(descriptionView(imported(), "  ", stored, false).hint).toBeNull();
    expect(descriptionView(imported(), "Preview", { ...stored, reason: "read_failed" }, false).hint).toBeNull();
    expect(descriptionView(imported(), "Preview", { ...stored, provider: "google" }, false).hint).toBeNull();
    expect(descriptionView(imported({ externalOrigin: "local", attendeeEmails: ["g"] }), "Preview", stored, false).hint).toBeNull();
    const ro = descriptionView(imported(), "Preview", stored, true);
    expect(ro.notesAsText).toEqual({ text: stored.text, links: stored.links });
    expect(ro.linksUnderNotes).toEqual([]);
  });

  it("cuts the text into plain pieces and web links only", () => {
    expect(textPieces("a https://x.io/p b https://x.io/p c", ["https://x.io/p"])).toEqual([
      { text: "a " },
      { text: "https://x.io/p", link: "https://x.io/p" },
      { text: " b " },
      { text: "https://x.io/p", link: "https://x.io/p" },
      { text: " c" },
    ]);
    expect(textPieces("go https://x.io/long now", ["https://x.io", "https://x.io/long"])[1]).toEqual({ text: "https://x.io/long", link: "https://x.io/long" });
    expect(textPieces("javascript:alert(1)", ["javascript:alert(1)"])).toEqual([{ text: "javascript:alert(1)" }]);
    expect(textPieces("", ["https://x.io"])).toEqual([]);
  });

  it("reads only answers of the record's shape", () => {
    expect(readDescription(null)).toBeNull();
    expect(readDescription({ text: 5, source: "provider" })).toBeNull();
    expect(readDescription({ text: "t", source: "elsewhere" })).toBeNull();
    expect(readDescription({ text: "t", source: "stored", links: ["a", 3], provider: null, reason: "no_link", notesInDescription: "yes" })).toEqual({
      text: "t",
      links: ["a"],
      source: "stored",
      provider: null,
      reason: "no_link",
      notesInDescription: false,
    });
  });
});

describe("the editor's description panel", () => {
  it("says it is reading only after 400 ms without an answer", async () => {
    vi.useFakeTimers();
    let answerNow: (v: unknown) => void = () => {};
    const fake = open(imported(), { extcal_event_description: () => new Promise((r) => (answerNow = r)) });
    expect(fake.calls).toEqual([["extcal_event_description", { entryId: "e1" }]]);
    act(() => void vi.advanceTimersByTime(399));
    expect(screen.queryByTestId("description-reading")).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByTestId("description-reading").textContent).toBe("Reading the description from Outlook…");
    await act(async () => answerNow(answer()));
    expect(screen.queryByTestId("description-reading")).toBeNull();
    expect(screen.getByTestId("description-panel").textContent).toContain("Description from Outlook");
  });

  it("draws the text as text, opens its web links through the opener and hides the notes it holds", async () => {
    const text = '<img src=x onerror="alert(1)"> Slides https://docs.example.com/a';
    const fake = open(imported({ notes: "Slides…" }), {
      extcal_event_description: () => answer({ text, links: ["https://docs.example.com/a"], notesInDescription: true }),
      "plugin:opener|open_url": () => null,
    });
    const box = await screen.findByTestId("description-text");
    expect(box.textContent).toBe(text);
    expect(box.querySelector("img")).toBeNull();
    expect(screen.queryByLabelText("Notes")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "https://docs.example.com/a" }));
    expect(fake.calls.at(-1)).toEqual(["plugin:opener|open_url", { url: "https://docs.example.com/a" }]);
    expect(fake.calls.filter(([n]) => n === "extcal_event_description")).toHaveLength(1);
  });

  it("ignores a failed read and asks nothing for an entry never linked", async () => {
    let failed = false;
    open(imported({ notes: "Kept" }), {
      extcal_event_description: () => {
        failed = true;
        throw "Command failed";
      },
    });
    await waitFor(() => expect(failed).toBe(true));
    expect((screen.getByLabelText("Notes") as HTMLTextAreaElement).value).toBe("Kept");
    expect(screen.queryByTestId("description-panel")).toBeNull();
    cleanup();
    const fake = open(entry({ id: "t", type: "task" }), { extcal_event_description: () => answer() });
    expect(fake.calls).toEqual([]);
  });

  it("lists a stored answer's links under the notes with the Outlook hint, and shows it as the notes when read-only", async () => {
    const stored = answer({ source: "stored", reason: "no_link", text: "Preview https://a.example/x", links: ["https://a.example/x"] });
    open(imported({ notes: "Preview https://a.example/x" }), { extcal_event_description: () => stored });
    expect((await screen.findByTestId("description-links")).textContent).toBe("https://a.example/x");
    expect(screen.getByTestId("description-hint").textContent).toBe(OUTLOOK_PREVIEW_HINT);
    expect(screen.getByLabelText("Notes")).toBeTruthy();
    cleanup();
    open(imported({ notes: "Preview https://a.example/x" }), { extcal_event_description: () => stored }, true);
    expect((await screen.findByTestId("notes-text")).textContent).toBe("Preview https://a.example/x");
    expect(screen.queryByLabelText("Notes")).toBeNull();
  });
});
