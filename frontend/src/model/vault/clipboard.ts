// Copying through the program: the backend writes the desktop's clipboard (and its primary
// selection), and takes a secret off again 30 seconds later, at lock and at quit, unless
// something else was copied meanwhile. A page's own clipboard call needs a fresh click,
// which an awaited answer or a timer never is, so the engine refused it.
import type { Backend } from "../../bridge/commands";

export const COPY_FAILED = "Couldn't copy - try again";
// How long a copied secret stays on the clipboard; "Copied." goes with it.
export const SECRET_CLEARS_MS = 30_000;

// Fails with COPY_FAILED whatever went wrong: the engine's or the desktop's wording is no
// sentence for the user.
export async function copyThroughProgram(be: Backend, text: string, secret = true): Promise<void> {
  try {
    await be.invoke<null>("copy_to_clipboard", { text, secret });
  } catch {
    throw new Error(COPY_FAILED);
  }
}
