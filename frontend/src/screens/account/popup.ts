// Outside pages open in the program's own small popup window.
import type { Backend } from "../../bridge/commands";

export const TERMS_URL = "https://zorvane.com/terms";
export const PRIVACY_URL = "https://zorvane.com/privacy";

export function canOpenPopup(be: Backend): boolean {
  return be.has("billing_open_window");
}

export function openPopup(be: Backend, url: string, title: string, note: string | null, wide = true): Promise<unknown> {
  return be.invoke("billing_open_window", { url, title, wide, note });
}

export function closePopups(be: Backend): Promise<unknown> {
  return be.has("billing_close_window") ? be.invoke("billing_close_window") : Promise.resolve(null);
}
