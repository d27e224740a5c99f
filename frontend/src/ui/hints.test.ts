import { afterEach, describe, expect, it } from "vitest";
import { HintSuppressor, holdHints, watchOverlays } from "./hints";

// Lets the observer see what the test just did.
const settle = () => new Promise((r) => setTimeout(r, 0));

function page() {
  const root = document.createElement("div");
  root.innerHTML = `
    <div role="tab" title="Alpha - a tab"><span class="icon" title="Muted"></span><span>Alpha</span></div>
    <button id="new" title="New tab"></button>
    <div role="menu"><button role="menuitem" title="Only inside the menu">Pin</button></div>
    <span id="plain">no hint</span>`;
  document.body.appendChild(root);
  return root;
}

const titles = (root: Element) => Array.from(root.querySelectorAll("[title]")).map((e) => e.getAttribute("title"));

afterEach(() => {
  document.body.innerHTML = "";
});

describe("HintSuppressor", () => {
  it("puts every hint outside an open menu or dialog aside and brings each back", () => {
    const root = page();
    const s = new HintSuppressor(root);
    s.hide();
    expect(titles(root)).toEqual(["", "", "", "Only inside the menu"]);
    s.show();
    expect(titles(root)).toEqual(["Alpha - a tab", "Muted", "New tab", "Only inside the menu"]);
    expect(root.querySelectorAll("[data-hint-aside]").length).toBe(0);
  });

  it("follows the page while hints are aside: new, changed and removed titles", async () => {
    const root = page();
    const s = new HintSuppressor(root);
    s.hide();
    const added = document.createElement("button");
    added.title = "Reload";
    root.appendChild(added);
    root.querySelector("#new")!.setAttribute("title", "New tab (Ctrl+T)");
    root.querySelector(".icon")!.removeAttribute("title");
    root.querySelector("#plain")!.setAttribute("title", "Late");
    await settle();
    expect(added.getAttribute("title")).toBe("");
    expect(root.querySelector("#new")!.getAttribute("title")).toBe("");
    // Changed just before the hints come back: read before they do.
    root.querySelector("#plain")!.setAttribute("title", "Later");
    s.show();
    expect(added.getAttribute("title")).toBe("Reload");
    expect(root.querySelector("#new")!.getAttribute("title")).toBe("New tab (Ctrl+T)");
    expect(root.querySelector(".icon")!.hasAttribute("title")).toBe(false);
    expect(root.querySelector("#plain")!.getAttribute("title")).toBe("Later");
  });

  it("leaves the page alone once shown again", async () => {
    const root = page();
    const s = new HintSuppressor(root);
    s.hide();
    s.show();
    root.querySelector("#new")!.setAttribute("title", "Still here");
    await settle();
    expect(root.querySelector("#new")!.getAttribute("title")).toBe("Still here");
    expect(s.active).toBe(false);
  });
});

describe("holdHints", () => {
  it("keeps hints aside until the last of nested holds is released, once each", () => {
    const root = page();
    const first = holdHints();
    const second = holdHints();
    first();
    first();
    expect(root.querySelector("#new")!.getAttribute("title")).toBe("");
    second();
    expect(root.querySelector("#new")!.getAttribute("title")).toBe("New tab");
  });
});

describe("watchOverlays", () => {
  it("puts the page's hints aside while any screen's own menu or dialog shows, and only then", async () => {
    const root = document.createElement("div");
    root.innerHTML = `<button id="more" title="More">⋯</button><div id="kept" role="menu" hidden><button>Kept</button></div>`;
    document.body.appendChild(root);
    const more = root.querySelector("#more")!;
    const stop = watchOverlays(root);
    try {
      expect(more.getAttribute("title")).toBe("More");
      // A screen's own menu, drawn without the shared component.
      const menu = document.createElement("div");
      menu.setAttribute("role", "menu");
      menu.innerHTML = `<button role="menuitem">Open</button>`;
      root.appendChild(menu);
      await settle();
      expect(more.getAttribute("title")).toBe("");
      menu.remove();
      await settle();
      expect(more.getAttribute("title")).toBe("More");
      // A dialog that takes its role later, and one left in the page hidden.
      const box = document.createElement("div");
      root.appendChild(box);
      await settle();
      expect(more.getAttribute("title")).toBe("More");
      box.setAttribute("role", "dialog");
      await settle();
      expect(more.getAttribute("title")).toBe("");
      box.setAttribute("hidden", "");
      await settle();
      expect(more.getAttribute("title")).toBe("More");
    } finally {
      stop();
    }
    expect(more.getAttribute("title")).toBe("More");
  });
});

