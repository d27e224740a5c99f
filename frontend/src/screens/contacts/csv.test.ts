import { describe, expect, it } from "vitest";

import {
  buildContactsCsv,
  convertRow,
  decodeBytes,
  type ExportContact,
  firstRowIsHeaders,
  hasNameColumn,
  importRows,
  importSummaryText,
  initialMatching,
  MAX_IMPORT_BYTES,
  parseCsv,
  readCsvBytes,
  rematch,
  sniffEncoding,
} from "./csv";
import { hubContact } from "./testContacts";

const contact = (over: Partial<ExportContact> = {}): ExportContact =>
  hubContact("Ann Lee", { firstName: "Ann", lastName: "Lee", ...over });

function utf16le(text: string, bom = false): Uint8Array {
  const out = new Uint8Array(text.length * 2 + (bom ? 2 : 0));
  let o = 0;
  if (bom) {
    out[o++] = 0xff;
    out[o++] = 0xfe;
  }
  for (let i = 0; i < text.length; i++) {
    out[o++] = text.charCodeAt(i) & 0xff;
    out[o++] = text.charCodeAt(i) >> 8;
  }
  return out;
}

describe("export", () => {
  it("writes the header and one quoted line per contact, CR LF between lines", () => {
    const csv = buildContactsCsv([
      contact({ notes: 'said "hi"\nthen left', tags: '["a","b"]', dnd: true }),
      contact({ firstName: null, name: "Full Name", lastName: null, tags: "not json" }),
      contact({ firstName: "" }),
    ]);
    const lines = csv.split("\r\n");
    expect(lines[0]).toBe("First name,Last name,Role,Company,Email,Phone,Link,Tags,Do not email,Workspace,Notes");
    expect(lines[1]).toBe('"Ann","Lee","","","","","","a; b","yes","Acme","said ""hi""\nthen left"');
    expect(lines[2]).toBe('"Full Name","","","","","","","","no","Acme",""');
    expect(lines[3].startsWith('"","Lee"')).toBe(true);
    expect(csv.endsWith("\r\n")).toBe(false);
  });

  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["+44 20 7946 0000", "'+44 20 7946 0000"],
    ["-5", "'-5"],
    ["@cmd", "'@cmd"],
    ["\tx", "'\tx"],
    ["\rx", "'\rx"],
    ["plain", "plain"],
  ])("guards %j as a formula and reads it back unchanged", (value, cell) => {
    const csv = buildContactsCsv([contact({ phone: value, role: value })]);
    const rows = parseCsv(csv);
    expect(rows[1][5]).toBe(cell);
    const matching = initialMatching(rows, true);
    const back = convertRow(rows[1], matching, new Set(), false);
    // Trimming and the collapsing of tabs still apply to what was read back.
    expect(back.phone).toBe(value.replace(/^[\t\r]/, "") || null);
    expect(back.role).toBe(back.phone);
  });
});

describe("decoding", () => {
  it.each([
    ["UTF-8 with BOM", new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode("a,b\n")]), "utf-8", "a,b\n"],
    ["UTF-16 LE with BOM", utf16le("Name,Email\n", true), "utf-16le", "Name,Email\n"],
    ["UTF-16 LE without BOM", utf16le("Name,Email\nAnn,a@x\n"), "utf-16le", "Name,Email\nAnn,a@x\n"],
    ["short UTF-16 without BOM stays UTF-8", utf16le("a,b"), "utf-8", "a\u0000,\u0000b\u0000"],
  ])("%s", (_label, bytes, encoding, text) => {
    expect(sniffEncoding(bytes)).toBe(encoding);
    expect(decodeBytes(bytes)).toBe(text);
  });

  it("refuses what is not text, is empty or is too large, with the file's name", () => {
    const random = new Uint8Array(4096);
    let seed = 7;
    for (let i = 0; i < random.length; i++) random[i] = (seed = (seed * 1103515245 + 12345) & 0x7fffffff) & 0xff;
    expect(readCsvBytes("noise.bin", random)).toEqual({
      ok: false,
      error:
        '"noise.bin" doesn\'t look like a CSV file - much of it isn\'t readable text. Export or save your contacts as CSV (UTF-8) and choose that file.',
    });
    expect(readCsvBytes("empty.csv", new Uint8Array())).toEqual({ ok: false, error: '"empty.csv" has no rows to import.' });
    expect(readCsvBytes("blank.csv", new TextEncoder().encode(" , \r\n,,\n"))).toEqual({
      ok: false,
      error: '"blank.csv" has no rows to import.',
    });
    expect(readCsvBytes("big.csv", new Uint8Array(MAX_IMPORT_BYTES + 1))).toEqual({
      ok: false,
      error: "big.csv is too large to import.",
    });
  });
});

describe("parsing", () => {
  it.each([
    ["quoted comma, break and quote", 'a,"x, ""y""\nz",b', [["a", 'x, "y"\nz', "b"]]],
    ["lone CRs end rows", "a\rb\r\nc", [["a"], ["b"], ["c"]]],
    ["blank rows dropped", "a\n , \n\nb", [["a"], ["b"]]],
    ["quote mid-field", 'ab"c,d"e', [["abc,de"]]],
    ["unterminated quote keeps the rest", 'a,"b\nc', [["a", "b\nc"]]],
    ["leading BOM", "\ufeffName", [["Name"]]],
  ])("%s", (_label, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });

  it("reads 500 columns and a 1 MiB cell", () => {
    const wide = Array.from({ length: 500 }, (_, i) => `c${i}`).join(",");
    expect(parseCsv(wide)[0]).toHaveLength(500);
    const big = "x".repeat(1 << 20);
    expect(parseCsv(`"${big}",y`)[0][0]).toHaveLength(1 << 20);
  });
});

describe("matching and converting", () => {
  it("guesses headers and leaves a second claim on a field unmatched", () => {
    const rows = [["Given Name", "Family Name", "E-mail Address", "Mail"], ["Ann", "Lee", "a@x", "b@x"]];
    expect(firstRowIsHeaders(rows)).toBe(true);
    expect(initialMatching(rows, true)).toEqual(["firstName", "lastName", "email", null]);
    const one = [["Email", "Whatever"], ["a@x", "b"]];
    expect(firstRowIsHeaders(one)).toBe(false);
    expect(initialMatching(one, false)).toEqual([null, null]);
    expect(rematch(["email", null], 1, "email")).toEqual([null, "email"]);
    expect(hasNameColumn(["lastName", null])).toBe(false);
    expect(hasNameColumn([null, "email"])).toBe(true);
  });

  it.each([
    ["full name split at its last blank", ["Mary Ann Smith", "", "", ""], { firstName: "Mary Ann", lastName: "Smith" }],
    ["full name without a blank", ["Cher", "", "", ""], { firstName: "Cher", lastName: "" }],
    ["e-mail only", ["", "jo.bloggs@example.test", "", ""], { firstName: "jo.bloggs", email: "jo.bloggs@example.test" }],
    ["tags split at commas and semicolons", ["A B", "", "Billing; Accounts,VIP", ""], { tags: '["Billing","Accounts","VIP"]' }],
    ["do-not-email words", ["A B", "", "", "X"], { dnd: true }],
    ["nothing to call it", ["", "", "t", "yes"], { problem: "empty" }],
    ["known address in other letter case", ["A B", "Known@X.test", "", ""], { problem: "duplicate" }],
  ])("%s", (_label, row, expected) => {
    const matching = ["fullName", "email", "tags", "dnd"] as const;
    expect(convertRow(row, [...matching], new Set(["known@x.test"]), false)).toMatchObject(expected);
  });

  it("imports duplicates when asked, and collapses breaks except in notes", () => {
    const r = convertRow(["A B", "known@x.test", "line1\r\nline2\rline3", "x \t\n y"], ["fullName", "email", "notes", "role"], new Set(["known@x.test"]), true);
    expect(r.problem).toBeNull();
    expect(r.notes).toBe("line1\nline2\nline3");
    expect(r.role).toBe("x y");
  });
});

describe("importing", () => {
  const rows = (n: number) =>
    Array.from({ length: n }, (_, i) => convertRow([`P${i}`], ["fullName"], new Set(), false));

  it("saves the ready rows in order, one at a time, counting", async () => {
    const seen: unknown[] = [];
    const progress: string[] = [];
    let running = 0;
    const outcome = await importRows(
      "W1",
      [...rows(3), convertRow([""], ["fullName"], new Set(), false)],
      async (input) => {
        running++;
        expect(running).toBe(1);
        await Promise.resolve();
        seen.push(input);
        running--;
      },
      (d, t) => progress.push(`Importing… ${d}/${t}`),
    );
    expect(outcome).toEqual({ saved: 3, total: 3, error: null });
    expect(progress).toEqual(["Importing… 1/3", "Importing… 2/3", "Importing… 3/3"]);
    expect(seen[0]).toMatchObject({ workspaceId: "W1", firstName: "P0", lastName: "" });
    expect(seen[0]).not.toHaveProperty("id");
    expect(importSummaryText(outcome, 1)).toBe("Imported 3 contacts 1 row skipped (empty or already here).");
  });

  it("stops at the first failure and says how far it got", async () => {
    let calls = 0;
    const outcome = await importRows("W1", rows(5), async () => {
      if (++calls === 3) throw new Error("A contact needs a name.");
    });
    expect(outcome).toEqual({ saved: 2, total: 5, error: "A contact needs a name." });
    expect(calls).toBe(3);
    expect(importSummaryText(outcome, 0)).toBe("Imported 2 of 5 - A contact needs a name.");
  });
});
