// Secrets copied through the program (bridge/clipboard.ts): the backend takes a secret off the
// clipboard again 30 seconds later, at lock and at quit, unless something else was copied
// meanwhile.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { copyThroughProgram } from "../../bridge/clipboard";

export { COPY_FAILED, copyThroughProgram } from "../../bridge/clipboard";

// How long a copied secret stays on the clipboard; the line that says it was copied goes
// with it.
export const SECRET_CLEARS_MS = 30_000;
// What that line says, so that nobody counts on the secret staying there.
export const COPIED_SECRET = `Copied - the clipboard clears in ${SECRET_CLEARS_MS / 1000}s.`;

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
