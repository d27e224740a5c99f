// The engine draws a hint (an element's title) where the pointer last rested, over
// whatever the page has put there since: a menu or dialog opened from a click would be
// covered by the hint of the button under it. While one is open, the hints of the rest of
// the page are put aside; those inside the open menus and dialogs stay.
import { useEffect } from "react";

const STASH = "data-hint-aside";
const KEEPS_HINTS = '[role="menu"], [role="dialog"], [role="alertdialog"]';

function inOverlay(el: Element): boolean {
  return el.closest(KEEPS_HINTS) !== null;
}

// An empty title, not none: the engine then draws no hint for the element and looks no
// further up for one, and the page's own later removal of the title is still seen.
function putAside(el: Element): void {
  const title = el.getAttribute("title");
  if (title === null || title === "" || inOverlay(el)) return;
  el.setAttribute(STASH, title);
  el.setAttribute("title", "");
}

function putBack(el: Element): void {
  const title = el.getAttribute(STASH);
  el.removeAttribute(STASH);
  if (title !== null && el.hasAttribute("title")) el.setAttribute("title", title);
}

export class HintSuppressor {
  private observer: MutationObserver | null = null;
  constructor(private readonly root: Element) {}

  get active(): boolean {
    return this.observer !== null;
  }

  hide(): void {
    if (this.observer) return;
    this.root.querySelectorAll("[title]").forEach(putAside);
    this.observer = new MutationObserver((records) => this.follow(records));
    this.observer.observe(this.root, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });
  }

  show(): void {
    if (!this.observer) return;
    // Changes made just before the last overlay closed are read first.
    this.follow(this.observer.takeRecords());
    this.observer.disconnect();
    this.observer = null;
    this.root.querySelectorAll(`[${STASH}]`).forEach(putBack);
  }

  // The page keeps rendering while hints are aside: a title it sets is put aside too, and
  // one it removes is forgotten.
  private follow(records: MutationRecord[]): void {
    for (const r of records) {
      if (r.type === "attributes") {
        const el = r.target as Element;
        if (!el.hasAttribute("title")) el.removeAttribute(STASH);
        else putAside(el);
      } else {
        r.addedNodes.forEach((n) => {
          if (!(n instanceof Element)) return;
          putAside(n);
          n.querySelectorAll("[title]").forEach(putAside);
        });
      }
    }
  }
}

let holders = 0;
let shared: HintSuppressor | null = null;

// Puts the page's hints aside until the returned release is called; holds nest.
export function holdHints(): () => void {
  if (typeof document === "undefined") return () => {};
  if (!shared) shared = new HintSuppressor(document.body);
  holders += 1;
  shared.hide();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders -= 1;
    if (holders === 0) shared?.show();
  };
}

// Hints are put aside while `open` holds.
export function useHideHints(open: boolean): void {
  useEffect(() => (open ? holdHints() : undefined), [open]);
}

// Whether an open menu or dialog shows in the page: one left in the page hidden does not count.
function overlayShown(root: Element): boolean {
  for (const el of Array.from(root.querySelectorAll(KEEPS_HINTS))) {
    if (el.closest("[hidden]")) continue;
    const seen = (el as Element & { checkVisibility?: () => boolean }).checkVisibility?.() ?? true;
    if (seen) return true;
  }
  return false;
}

// Holds the hints aside while any menu or dialog shows in the page, whoever draws it: the
// program's own menus of every screen as well as the shared ones, so that no hint of the
// page stays over one. Started once for the page; the returned stop is for tests.
export function watchOverlays(root: Element | null = typeof document === "undefined" ? null : document.body): () => void {
  if (!root || typeof MutationObserver === "undefined") return () => {};
  let release: (() => void) | null = null;
  const check = () => {
    const open = overlayShown(root);
    if (open && !release) release = holdHints();
    else if (!open && release) {
      release();
      release = null;
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["role", "hidden", "class"] });
  check();
  return () => {
    observer.disconnect();
    release?.();
    release = null;
  };
}
