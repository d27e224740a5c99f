import { describe, expect, it } from "vitest";
import type { ContactEmail } from "./ContactParts";
import { gmailComposeUrl, menuPosition, outlookComposeUrl, replySubject, trailCounts, trailGroups } from "./trail";

const mail = (id: string, over: Partial<ContactEmail> = {}): ContactEmail => ({
  id, direction: "in", fromAddr: "a@x.co", toAddrs: '["me@y.co"]', subject: id, bodyText: "", attachments: null, sentAt: null, createdAt: 0, ...over,
});

describe("e-mail menu", () => {
  it("carries bcc and subject only when there are some, every value encoded", () => {
    expect(gmailComposeUrl("a+b@x.co", null, null)).toBe("https://mail.google.com/mail/?view=cm&fs=1&to=a%2Bb%40x.co");
    expect(gmailComposeUrl("a@x.co", "log@z.co", "Re: £5 & more")).toBe(
      "https://mail.google.com/mail/?view=cm&fs=1&to=a%40x.co&bcc=log%40z.co&su=Re%3A%20%C2%A35%20%26%20more",
    );
    expect(outlookComposeUrl("a@x.co", null, "Hi")).toBe("https://outlook.office.com/mail/deeplink/compose?to=a%40x.co&subject=Hi");
  });
  it("stays 300 px from the right edge and 200 px from the bottom", () => {
    expect(menuPosition({ left: 700, bottom: 20 }, { width: 800, height: 600 })).toEqual({ left: 500, top: 24 });
    expect(menuPosition({ left: 10, bottom: 590 }, { width: 800, height: 600 })).toEqual({ left: 10, top: 400 });
  });
  it.each([
    ["RE: Invoice", "RE: Invoice"],
    ["Invoice", "Re: Invoice"],
    ["  ", null],
    [null, null],
  ])("replies to %j with %j", (s, want) => expect(replySubject(s)).toBe(want));
});

describe("trail", () => {
  const mails = [
    mail("m1", { direction: "out", subject: "Quote", createdAt: Date.UTC(2026, 0, 10) / 1000 }),
    mail("m2", { subject: "Invoice", bodyText: "paid", createdAt: Date.UTC(2026, 1, 3) / 1000, attachments: '[{"name":"a.pdf","size":10}]' }),
    mail("m3", { subject: "Hello", createdAt: Date.UTC(2026, 1, 20) / 1000, attachments: "not json" }),
  ];
  it("counts over all e-mails, whatever the search", () => {
    expect(trailCounts(mails)).toEqual({ all: 3, out: 1, in: 2, atts: 1 });
  });
  it("groups by month, newest first by default, and finds nothing for a sent-only search of a received body", () => {
    expect(trailGroups(mails, "", "all", true, "en-GB").map((g) => [g.month, g.mails.map((m) => m.id)])).toEqual([
      ["FEBRUARY 2026", ["m3", "m2"]],
      ["JANUARY 2026", ["m1"]],
    ]);
    expect(trailGroups(mails, "", "all", false, "en-GB")[0].mails[0].id).toBe("m1");
    expect(trailGroups(mails, "paid", "out", true)).toEqual([]);
    expect(trailGroups(mails, "PAID", "all", true).flatMap((g) => g.mails.map((m) => m.id))).toEqual(["m2"]);
    expect(trailGroups(mails, "", "atts", true).flatMap((g) => g.mails.map((m) => m.id))).toEqual(["m2"]);
  });
});
