// Copies a recovery key and takes it off the clipboard again after a while, unless
// something else was copied meanwhile.
import { CLIPBOARD_CLEARS_MS } from "./vaultText";

export interface Clip {
  writeText(text: string): Promise<void>;
  readText?(): Promise<string>;
}

export async function copySecret(text: string, clip: Clip | undefined = navigator.clipboard, clearAfterMs = CLIPBOARD_CLEARS_MS): Promise<void> {
  if (!clip) throw new Error("no clipboard");
  await clip.writeText(text);
  setTimeout(() => {
    const clear = () => void clip.writeText("").catch(() => {});
    if (!clip.readText) return clear();
    // A clipboard that cannot be read is cleared all the same: the key must not stay.
    clip.readText().then((now) => now === text && clear(), clear);
  }, clearAfterMs);
}
