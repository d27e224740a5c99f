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
export function saveHomePicture(be: Backend): void {
  if (!be.has("home_picture_save")) return;
  const root = document.getElementById("root");
  let html = root && homePicture(root);
  if (html === null) return;
  // Too large to keep: the picture kept before it is out of date, so it goes.
  if (new TextEncoder().encode(html).length > MAX_BYTES) html = "";
  if (html === lastSaved) return;
  lastSaved = html;
  send(be, html).catch(() => {
    lastSaved = null;
  });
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
