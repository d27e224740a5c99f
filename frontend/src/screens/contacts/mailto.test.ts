import { describe, expect, it } from "vitest";

import { mailtoFor } from "./mailto";

describe("mailto links", () => {
  it.each([
    ["ann@x.test", "mailto:ann@x.test"],
    ["o'neil+tag@x.test", "mailto:o'neil%2Btag@x.test"],
    ["a@b.test?cc=evil@x.test", null],
    ["a@b.test&bcc=evil@x.test", null],
    ["a@b.test#frag", null],
    ["a%0d%0abcc@b.test", null],
    ["a,b@x.test", null],
    ["a;b@x.test", null],
    ['"a"@x.test', null],
    ["a b@x.test", null],
    ["a@b.test\r\nBcc: evil@x.test", null],
    ["a\u0000@b.test", null],
    ["not an address", null],
  ])("%j gives %j", (address, link) => {
    expect(mailtoFor(address)).toBe(link);
  });

  it("adds the logging address and a trimmed subject, each encoded", () => {
    expect(mailtoFor("ann@x.test", { bcc: "log+1@in.test", subject: "  $(id) & more " })).toBe(
      "mailto:ann@x.test?bcc=log%2B1@in.test&subject=%24(id)%20%26%20more",
    );
    expect(mailtoFor("ann@x.test", { subject: "   " })).toBe("mailto:ann@x.test");
  });
});
