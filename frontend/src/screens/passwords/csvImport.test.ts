import { describe, expect, it } from "vitest";
import {
  defaultFolderChoice,
  detectColumns,
  folderCounts,
  itemsWithFolders,
  originOf,
  parseCsv,
  readySummary,
  rowsToItems,
  csvOutcome,
} from "./csvImport";

// Small hand-written files shaped like each manager's export.
const EXPORTS: Record<string, { text: string; first: { origin: string; username: string; password: string; notes: string }; folder?: string }> = {
  chrome: {
    text: "name,url,username,password,note\r\nexample.com,https://www.example.com/login,ann,pw-1,\r\n",
    first: { origin: "https://www.example.com", username: "ann", password: "pw-1", notes: "" },
  },
  edge: {
    text: "name,url,username,password\nshop,https://shop.example.co.uk/,bob@x.test,\"p,w\"\n",
    first: { origin: "https://shop.example.co.uk", username: "bob@x.test", password: "p,w", notes: "" },
  },
  firefox: {
    text: '"url","username","password","httpRealm","formActionOrigin","guid","timeCreated"\n"https://accounts.example.org:8443","cy","pw""3",,"https://accounts.example.org","{a}","1"\n',
    first: { origin: "https://accounts.example.org:8443", username: "cy", password: 'pw"3', notes: "" },
  },
  lastpass: {
    text: "url,username,password,totp,extra,name,grouping,fav\nhttp://sn,dee,pw-4,,\"line one\nline two\",Mail,Work\\Mail,0\n",
    first: { origin: "http://sn", username: "dee", password: "pw-4", notes: "line one\nline two" },
    folder: "Work\\Mail",
  },
  onepassword: {
    text: "\ufeffTitle,Website,Username,Password,Notes,Vault\nBank,bank.example.com,eve,pw-5,=SUM(A1),Personal\n",
    first: { origin: "https://bank.example.com", username: "eve", password: "pw-5", notes: "=SUM(A1)" },
    folder: "Personal",
  },
  bitwarden: {
    text: "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\nClients,,login,Site,+note,,0,https://clients.example.net/app,fay,pw-6,\n",
    first: { origin: "https://clients.example.net", username: "fay", password: "pw-6", notes: "+note" },
    folder: "Clients",
  },
};

describe("reading other managers' exports", () => {
  it.each(Object.entries(EXPORTS))("finds the columns and the first sign-in of a %s export", (_, e) => {
    const table = parseCsv(e.text);
    const cols = detectColumns(table[0]);
    expect(cols.website).toBeGreaterThanOrEqual(0);
    expect(cols.password).toBeGreaterThanOrEqual(0);
    const { rows, skipped } = rowsToItems(table, cols);
    expect(skipped).toBe(0);
    expect(rows[0].item).toEqual(e.first);
    expect(rows[0].folder).toBe(e.folder ?? "");
  });

  it("parses quotes, line breaks and blank rows, and stops at a quote left open", () => {
    expect(parseCsv('a,"b,c\nd""e"\r\n\r\n , \nx,y')).toEqual([["a", 'b,c\nd"e'], ["x", "y"]]);
    expect(parseCsv("h1,h2\nok,1\n\"open,2\nmore,3\n")).toEqual([["h1", "h2"], ["ok", "1"]]);
    expect(parseCsv("url,password\n")).toHaveLength(1);  // header only: the dialog refuses it
  });

  it("keeps only rows with a website address and a password, counting the rest", () => {
    const table = parseCsv("url,username,password\nhost.example.com,a,p\n,b,p\nhttps://x.example.com,c,   \nftp://files.example.com,d,p\n");
    const { rows, skipped } = rowsToItems(table, detectColumns(table[0]));
    expect(rows.map((r) => r.item.origin)).toEqual(["https://host.example.com"]);
    expect(skipped).toBe(3);
    expect(originOf("  ")).toBeNull();
  });

  it("files folders into workspaces by name, and only those chosen carry a destination", () => {
    const ws = [
      { id: "w-work", name: "Work things" },
      { id: "w-home", name: "Home" },
    ];
    expect(defaultFolderChoice("WORK\\Sub", ws)).toBe("ws:w-work");
    expect(defaultFolderChoice("home", ws)).toBe("ws:w-home");
    expect(defaultFolderChoice("Games", ws)).toBe("");
    const table = parseCsv("url,password,folder\na.example.com,1,Home\nb.example.com,2,Home\nc.example.com,3,Misc\nd.example.com,4,Mine\n");
    const { rows } = rowsToItems(table, detectColumns(table[0]));
    expect(folderCounts(rows)).toEqual([
      { name: "Home", count: 2 },
      { name: "Misc", count: 1 },
      { name: "Mine", count: 1 },
    ]);
    const sent = itemsWithFolders(rows, { Home: "ws:w-home", Misc: "", Mine: "scope:personal_xteam" }, true);
    expect(sent.filed).toBe(3);
    expect(sent.items.map((i) => [i.scope, i.workspaceId])).toEqual([
      ["workspace", "w-home"],
      ["workspace", "w-home"],
      [undefined, undefined],
      ["personal_xteam", undefined],
    ]);
    expect(itemsWithFolders(rows, { Home: "ws:w-home" }, false).filed).toBe(0);
  });

  it("words the summaries", () => {
    expect(readySummary(1, 0, 0)).toBe("1 row ready. Anything already in your vault is skipped automatically.");
    expect(readySummary(4, 3, 2)).toBe(
      "4 rows ready - 3 filed by folder - 2 skipped (no website or password). Anything already in your vault is skipped automatically.",
    );
    expect(csvOutcome(1, 0)).toBe("1 password imported.");
    expect(csvOutcome(3, 2)).toBe("3 passwords imported - 2 skipped (already saved, or rows missing a website or password).");
  });
});
