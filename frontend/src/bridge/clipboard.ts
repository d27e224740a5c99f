// Copying through the program: the backend writes the desktop's clipboard (and its primary
// selection). A page's own clipboard call needs a fresh click, which an awaited answer or a
// timer never is, so the engine refuses it.
import type { Backend } from "./commands";

export const COPY_FAILED = "Couldn't copy - try again";

// Fails with COPY_FAILED whatever went wrong: the engine's or the desktop's wording is no
// sentence for the user.
export async function copyThroughProgram(be: Backend, text: string, secret = true): Promise<void> {
  try {
    await be.invoke<null>("copy_to_clipboard", { text, secret });
  } catch {
    throw new Error(COPY_FAILED);
  }
}
