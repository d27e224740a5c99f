import { describe, expect, it } from "vitest";
import { subIconClearText, subIconForm, subIconLogo, subIconPreview } from "./subIcon";

const fav = (host: string) => `https://www.google.com/s2/favicons?domain=${host}&sz=64`;
const upload = "data:image/png;base64,AAAA";

describe("sub-workspace icon popup", () => {
  it.each([
    ["a favicon logo fills the site field", fav("acme.io"), { uploaded: null, site: "acme.io" }],
    ["an uploaded logo is kept as the upload", upload, { uploaded: upload, site: "" }],
    ["any other address fills nothing", "https://cdn.example/logo.png", { uploaded: null, site: "" }],
    ["no logo", null, { uploaded: null, site: "" }],
  ])("opens: %s", (_, logo, want) => {
    expect(subIconForm(logo)).toMatchObject(want);
  });

  it("saves the upload, else the typed site's favicon, else nothing", () => {
    const f = { ...subIconForm(null), touched: true };
    expect(subIconLogo({ ...f, uploaded: upload, site: "acme.io" })).toBe(upload);
    expect(subIconLogo({ ...f, site: " acme.io " })).toBe(fav("acme.io"));
    expect(subIconLogo({ ...f, site: "https://shop.acme.io/x" })).toBe(fav("shop.acme.io"));
    expect(subIconLogo(f)).toBeNull();
  });

  it("keeps a logo the popup cannot show when nothing was changed", () => {
    expect(subIconLogo(subIconForm("https://cdn.example/logo.png"))).toBe("https://cdn.example/logo.png");
    expect(subIconLogo({ ...subIconForm("https://cdn.example/logo.png"), touched: true })).toBeNull();
  });

  it("previews the company favicon once cleared, and names the clearing link", () => {
    const cleared = { ...subIconForm(fav("old.io")), uploaded: null, site: "", touched: true };
    expect(subIconPreview(cleared, "acme.io")).toBe(fav("acme.io"));
    expect(subIconPreview(cleared, null)).toBeNull();
    expect(subIconClearText(cleared, "acme.io")).toBeNull();
    expect(subIconClearText({ ...cleared, site: "x.io" }, "acme.io")).toBe("Use the company favicon");
    expect(subIconClearText({ ...cleared, uploaded: upload }, null)).toBe("Use initials");
    expect(subIconClearText({ ...cleared, uploaded: upload }, " ")).toBe("Use initials");
  });
});
