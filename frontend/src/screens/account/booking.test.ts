import { describe, expect, it } from "vitest";
import { addTag, bookingGate, editableWidget, embedSnippet, horizonDays, minutesField, newWidget, noticeHours, pageAddress, sessionUserName, tagInputCommits, widgetToSave, type ListedWidget } from "./booking";

describe("booking editor numbers", () => {
  it.each<[string, number, number]>([
    ["3", 5, 5],
    ["0", 5, 5],
    ["45", 5, 45],
    ["abc", 5, 5],
    ["", 0, 0],
    ["-2", 0, 0],
    ["12.7", 0, 12],
  ])("minutes %j with minimum %i", (text, min, want) => {
    expect(minutesField(text, min)).toBe(want);
  });

  it.each<[string, number]>([
    ["500", 365],
    ["-5", 1],
    ["0", 42],
    ["abc", 42],
    ["", 42],
    ["30", 30],
    ["365", 365],
  ])("how far ahead %j", (text, want) => {
    expect(horizonDays(text)).toBe(want);
  });

  it.each<[string, number]>([
    ["-3", 0],
    ["x", 0],
    ["24", 24],
  ])("min notice %j", (text, want) => {
    expect(noticeHours(text)).toBe(want);
  });
});

describe("booking tags", () => {
  const twenty = Array.from({ length: 20 }, (_, i) => `t${i}`);
  it.each<[string, string[], string, string[]]>([
    ["adds a trimmed tag without its comma", [], "  lead, ", ["lead"]],
    ["refuses a duplicate", ["lead"], "lead,", ["lead"]],
    ["refuses an empty one", ["lead"], " , ", ["lead"]],
    ["refuses a 21st", twenty, "extra", twenty],
  ])("%s", (_, tags, input, want) => {
    expect(addTag(tags, input)).toEqual(want);
  });

  it("a comma at the end commits the input", () => {
    expect(tagInputCommits("vip,")).toBe(true);
    expect(tagInputCommits("v,ip")).toBe(false);
  });

  it("saving takes the text left in the input even past twenty", () => {
    const w = { ...newWidget("UTC"), name: "n", eventType: "e", tags: twenty };
    expect(widgetToSave(w, " extra, ", null, "UTC").tags).toHaveLength(21);
    expect(widgetToSave(w, "t3", null, "UTC").tags).toHaveLength(20);
  });
});

describe("the saved booking page", () => {
  it("trims links to null, drops empty questions, takes the identity and this computer's zone", () => {
    const w = {
      ...newWidget("Asia/Tokyo"),
      name: "Intro",
      eventType: "Intro call",
      meetingUrl: "   ",
      domainLock: " example.com ",
      questions: [{ label: "  Why? " }, { label: "   " }],
      tags: [" a ", ""],
      assigneeAccountId: "",
    };
    const identity = { bizName: "Acme", bizLogo: "", bizAddress: "1 Road", bizEmail: "a@acme.co", bizPhone: "" };
    const saved = widgetToSave(w, "", identity, "Europe/Paris");
    expect(saved).toMatchObject({
      meetingUrl: null,
      domainLock: "example.com",
      questions: [{ label: "Why?" }],
      tags: ["a"],
      assigneeAccountId: null,
      tz: "Europe/Paris",
      identity,
    });
    expect(widgetToSave(w, "", null, "UTC").identity).toEqual(w.identity);
  });

  it("an edited page drops the server's keys, keeps the others and takes this computer's zone", () => {
    const listed = { ...newWidget("UTC"), id: "w1", accountId: "a", createdAt: "x", updatedAt: "y", crmEnabled: true, extra: 7, name: "N" } as ListedWidget;
    const e = editableWidget(listed, "Europe/London");
    expect(Object.keys(e)).not.toEqual(expect.arrayContaining(["id"]));
    for (const k of ["id", "accountId", "createdAt", "updatedAt", "crmEnabled"]) expect(k in e).toBe(false);
    expect(e).toMatchObject({ extra: 7, name: "N", tz: "Europe/London" });
  });

  it("names the page's address and the user", () => {
    expect(pageAddress("https://book.example/", "w 1")).toBe("https://book.example/w/w%201");
    expect(sessionUserName("ann.lee@example.com")).toBe("ann.lee");
    expect(sessionUserName(null)).toBe("You");
  });
});

describe("the calendar gate", () => {
  it.each<[string, unknown[] | null, string]>([
    ["no records", [], "connect"],
    ["inactive records only", [{ provider: "google", status: "revoked" }], "reconnect"],
    ["an active record", [{ provider: "google", status: "revoked" }, { provider: "microsoft", status: "active" }], "open"],
    ["a failed or pending read", null, "open"],
  ])("%s", (_, list, want) => {
    expect(bookingGate(list)).toBe(want);
  });
});

describe("the embed snippet", () => {
  function mount(id: string) {
    document.body.innerHTML = "";
    const html = embedSnippet(id, "https://book.example/w/" + encodeURIComponent(id));
    const holder = document.createElement("div");
    holder.innerHTML = html;
    const frame = holder.querySelector("iframe")!;
    document.body.appendChild(frame);
    const code = holder.querySelector("script")!.textContent!;
    new Function(code)();
    return { html, frame };
  }

  it("makes a frame with the page and the fixed style and title", () => {
    const { frame } = mount("abc");
    expect(frame.id).toBe("zorvane-book-abc");
    expect(frame.getAttribute("src")).toBe("https://book.example/w/abc");
    expect(frame.getAttribute("style")).toBe("width:100%;height:720px;border:0;");
    expect(frame.title).toBe("Book a meeting");
  });

  it("sizes from its own frame's messages only, never under 360", () => {
    const { frame } = mount("abc");
    const send = (source: unknown, data: unknown) => window.dispatchEvent(new MessageEvent("message", { data, source: source as Window }));
    send(frame.contentWindow, { type: "zorvane-booking:height", height: 812.2 });
    expect(frame.style.height).toBe("813px");
    send(frame.contentWindow, { type: "zorvane-booking:height", height: 100 });
    expect(frame.style.height).toBe("360px");
    send(window, { type: "zorvane-booking:height", height: 999 });
    expect(frame.style.height).toBe("360px");
    send(frame.contentWindow, { type: "other", height: 999 });
    expect(frame.style.height).toBe("360px");
  });

  it("escapes an id that tries to leave its attribute or script", () => {
    const id = `x"></iframe><script>alert(1)</script>`;
    const { html, frame } = mount(id);
    expect(html.match(/<script>/g)).toHaveLength(1);
    expect(html.match(/<\/script>/g)).toHaveLength(1);
    expect(frame.id).toBe("zorvane-book-" + id);
  });
});
