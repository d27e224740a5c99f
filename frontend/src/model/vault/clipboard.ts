// Copying through the program: the backend writes the desktop's clipboard (and its primary
// selection), and takes a secret off again 30 seconds later, at lock and at quit, unless
// something else was copied meanwhile. A page's own clipboard call needs a fresh click,
// which an awaited answer or a timer never is, so the engine refused it.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";

export const COPY_FAILED = "Couldn't copy - try again";
// How long a copied secret stays on the clipboard; the line that says it was copied goes
// with it.
export const SECRET_CLEARS_MS = 30_000;
// What that line says, so that nobody counts on the secret staying there.
export const COPIED_SECRET = `Copied - the clipboard clears in ${SECRET_CLEARS_MS / 1000}s.`;

// Fails with COPY_FAILED whatever went wrong: the engine's or the desktop's wording is no
// sentence for the user.
export async function copyThroughProgram(be: Backend, text: string, secret = true): Promise<void> {
  try {
    await be.invoke<null>("copy_to_clipboard", { text, secret });
  } catch {
    throw new Error(COPY_FAILED);
  }
}

// A secret copied through the program, and whether the clipboard still holds it: each copy
// starts the time again; `forget` puts the line away (a dialog opened afresh).
export function useSecretCopy(be: Backend): { copied: boolean; copy(text: string): Promise<void>; forget(): void } {
  const [copies, setCopies] = useState(0);
  useEffect(() => {
    if (copies === 0) return;
    const t = setTimeout(() => setCopies(0), SECRET_CLEARS_MS);
    return () => clearTimeout(t);
  }, [copies]);
  const copy = useCallback(async (text: string) => {
    await copyThroughProgram(be, text, true);
    setCopies((n) => n + 1);
  }, [be]);
  const forget = useCallback(() => setCopies(0), []);
  return { copied: copies > 0, copy, forget };
}
