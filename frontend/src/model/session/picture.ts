// The home screen's last picture: its markup as drawn, kept by the backend and put into the
// main page at the next launch, where it shows until the live screen replaces it.
import type { Backend } from "../../bridge/commands";

// The backend refuses more (in UTF-8 bytes); a picture that large is not worth the page's parse time.
const MAX_BYTES = 512 * 1024;
// Only when nothing is moving: the picture is taken once the screen has been quiet this long.
export const PICTURE_QUIET_MS = 1500;

// Set while the page was started from a picture, read before the live screen replaces it.
export const startedFromPicture = typeof document !== "undefined" && document.querySelector("#root > .first-screen") !== null;

// Markup of `root` as the user sees it, or null when the screen is in a passing state that
// must not come back at the next launch (a dialog or menu open). What belongs to this run
// only (open windows, live devices, playing audio: marked `data-no-picture`) is left out,
// and what belongs to this day (`data-picture-blank`) is kept empty, since the next
// launch may come another day.
export function homePicture(root: Element): string | null {
  if (document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]')) return null;
  const copy = root.cloneNode(true) as Element;
  // Form controls keep what they show in properties, which markup does not carry.
  const live = root.querySelectorAll("input, select, textarea");
  const dup = copy.querySelectorAll("input, select, textarea");
  live.forEach((el, i) => {
    const d = dup[i];
    if (el instanceof HTMLInputElement) {
      if (el.type === "checkbox" || el.type === "radio") d.toggleAttribute("checked", el.checked);
      else d.setAttribute("value", el.value);
    } else if (el instanceof HTMLSelectElement) {
      Array.from((d as HTMLSelectElement).options).forEach((o, j) => o.toggleAttribute("selected", j === el.selectedIndex));
    } else if (el instanceof HTMLTextAreaElement) {
      d.textContent = el.value;
    }
  });
  copy.querySelectorAll("[data-no-picture]").forEach((el) => el.remove());
  copy.querySelectorAll("[data-picture-blank]").forEach((el) => (el.textContent = ""));
  // The page's starter shows the picture only in a window of the same width.
  copy.firstElementChild?.setAttribute("data-picture-width", String(window.innerWidth));
  return copy.innerHTML;
}

let lastSaved: string | null = null;

// Keeps the picture when it differs from the one kept last; failures only cost the picture.
// False when the screen is in a passing state that gives no picture: ask again later.
export function saveHomePicture(be: Backend): boolean {
  if (!be.has("home_picture_save")) return true;
  const root = document.getElementById("root");
  if (!root) return true;
  let html = homePicture(root);
  if (html === null) return false;
  // Too large to keep: the picture kept before it is out of date, so it goes.
  if (new TextEncoder().encode(html).length > MAX_BYTES) html = "";
  if (html === lastSaved) return true;
  lastSaved = html;
  send(be, html).catch(() => {
    lastSaved = null;
  });
  return true;
}

export interface PictureWatch {
  // The screen drew again: a change still waiting for its picture waits anew from now.
  drew(): void;
  stop(): void;
}

const LEFT_OUT = "[data-no-picture], [data-picture-blank]";

function leftOut(n: Node | null): boolean {
  const el = n instanceof Element ? n : (n?.parentElement ?? null);
  return el !== null && el.closest(LEFT_OUT) !== null;
}

// Whether changes to the screen are ones its picture would show. Drawing the same again is
// none: a render sets a form control's type and name again (the name set empty and then
// taken away), so what counts is each attribute's and text's value before the first
// change and after the last.
function showsChange(records: readonly MutationRecord[]): boolean {
  const before = new Map<Node, Map<string, string | null>>();
  for (const r of records) {
    if (leftOut(r.target)) continue;
    if (r.type === "childList") {
      const nodes = [...Array.from(r.addedNodes), ...Array.from(r.removedNodes)];
      if (nodes.some((n) => !(n instanceof Element && n.matches("[data-no-picture]")))) return true;
      continue;
    }
    const values = before.get(r.target) ?? new Map<string, string | null>();
    before.set(r.target, values);
    const key = r.type === "attributes" ? r.attributeName! : "";
    if (!values.has(key)) values.set(key, r.oldValue);
  }
  for (const [node, values] of before) {
    for (const [key, was] of values) {
      const now = key === "" ? node.nodeValue : (node as Element).getAttribute(key);
      if (now !== was) return true;
    }
  }
  return false;
}

const pageHidden = () => document.visibilityState === "hidden";

// Takes the picture of `root` (through `take`, false when the screen gave none) once the
// screen has been quiet for PICTURE_QUIET_MS after a change the picture shows, or after the
// window's width changed: the picture is of no use at another width. What it leaves out or
// blanks (a running timer's times, the sync chip) takes none when it changes, nor does a
// screen that drew again the same, and a hidden page (its window minimised) takes none until
// it is shown again. Taking a picture copies the whole screen: at rest, nothing wakes for it.
export function watchHomePicture(root: Element, take: () => boolean): PictureWatch {
  // The screen as first drawn has no picture from this run yet.
  let waiting = true;
  let width: number | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const due = () => waiting || width !== window.innerWidth;
  const fire = () => {
    timer = undefined;
    if (pageHidden() || !due()) return;
    if (!take()) return;
    waiting = false;
    width = window.innerWidth;
  };
  const wait = () => {
    clearTimeout(timer);
    timer = setTimeout(fire, PICTURE_QUIET_MS);
  };
  const observer = new MutationObserver((records) => {
    if (!showsChange(records)) return;
    waiting = true;
    wait();
  });
  observer.observe(root, { subtree: true, childList: true, characterData: true, characterDataOldValue: true, attributes: true, attributeOldValue: true });
  const onShown = () => {
    if (!pageHidden() && due()) wait();
  };
  document.addEventListener("visibilitychange", onShown);
  wait();
  return {
    drew: () => {
      if (due()) wait();
    },
    stop: () => {
      clearTimeout(timer);
      observer.disconnect();
      document.removeEventListener("visibilitychange", onShown);
    },
  };
}

// Forgets the picture: the next launch must not show home before what replaces it here.
export function forgetHomePicture(be: Backend): void {
  if (!be.has("home_picture_save")) return;
  lastSaved = null;
  send(be, "").catch(() => {});
}

function send(be: Backend, html: string): Promise<unknown> {
  // A page without the bridge throws at once rather than refusing.
  return Promise.resolve().then(() => be.invoke("home_picture_save", { html }));
}
