import { describe, expect, it } from "vitest";
import { frontEndProgram, programOf, rawRecordTexts } from "../scripts/nameLint.mjs";

declare const __dirname: string;

// A record (it has an id) and an object of the program's own (no id), with the pieces of
// markup each case puts after them.
const prelude = `
declare function plainName(t: string): string;
declare function Name(p: { text: string }): unknown;
interface Contact { id: string; name: string; company: string | null; email: string | null; tags: string[]; count: number }
interface Card { title: string; hint: string }
declare const c: Contact;
declare const card: Card;
declare const m: { accountId: string; name: string };
export const x = `;

const found = (markup: string) => {
  const program = programOf({ "/x/src/A.tsx": `${prelude}${markup};` });
  return rawRecordTexts(program, "/x/src").map((f) => f.text);
};

describe("given texts in the markup", () => {
  it.each<[string, string, string[]]>([
    ["a record's name as a child", "<td>{c.name}</td>", ["c.name"]],
    ["a teammate's name (an account's record)", "<span>{m.name}</span>", ["m.name"]],
    ["a name in a sentence", "<p>{`Delete ${c.name}?`}</p>", ["c.name"]],
    ["a company behind a condition or a default", "<td>{c.company ? c.company : '-'}{c.email ?? ''}{c.company && c.company}</td>", ["c.company", "c.email", "c.company"]],
    ["the role and company joined", "<td>{[c.name, c.company].filter(Boolean).join(' · ')}</td>", ["c.name", "c.company"]],
    ["a name in a tooltip and a label", "<button title={c.name} aria-label={'Open ' + c.email}>x</button>", ["c.name", "c.email"]],
    ["a name in a select's option", "<option value={c.id}>{c.name}</option>", ["c.name"]],
    ["a name as a component's child", "<Button>{c.name}</Button>", ["c.name"]],
    ["a name through plainName", "<td title={plainName(c.name)}>{plainName(`in ${c.company ?? ''}`)}</td>", []],
    ["a name through Name", "<td><Name text={c.name} /></td>", []],
    ["a name handed to a component's prop", "<Badge name={c.name} label={c.name} />", []],
    ["an id, a count or a field that holds no text", "<td data-id={c.id} title={c.id}>{c.id}{c.count}{c.tags}</td>", []],
    ["a title of the program's own object", "<h2 title={card.hint}>{card.title}</h2>", []],
  ])("%s", (_, markup, want) => {
    expect(found(markup)).toEqual(want);
  });

  it("reach no screen raw", () => {
    const root = `${__dirname}/..`;
    const raw = rawRecordTexts(frontEndProgram(root), `${root}/src`).map((f) => `${f.file}:${f.line} ${f.text}`);
    expect(raw).toEqual([]);
  }, 120_000);
});
