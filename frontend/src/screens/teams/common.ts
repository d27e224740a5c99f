// What the teams screens share: failure texts without "Error:", the 10-second reload that
// also runs when the window gains focus, and the commands other subsystems bring.
import { useEffect, useRef } from "react";
import type { Backend } from "../../bridge/commands";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { readPwshareStatus } from "../../model/vault/sharing";

export const failText = (e: unknown): string => stripErrorPrefix(asText(e));

export const TEAM_RELOAD_MS = 10_000;

// Runs `load` now, every 10 seconds and on window focus, until unmounted.
export function usePolledLoad(load: () => void, ms = TEAM_RELOAD_MS): void {
  const latest = useRef(load);
  latest.current = load;
  useEffect(() => {
    latest.current();
    const timer = setInterval(() => latest.current(), ms);
    const onFocus = () => latest.current();
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [ms]);
}

// Password sharing belongs to another subsystem; its rows stay hidden until it lands.
export const passwordSharing = (be: Backend): boolean => be.has("pwshare_status");

// A member's access changed (a save or a removal): the sharing pass runs now rather than at
// the next due pass, which may be ten minutes away, so a removed member is re-keyed out and
// a newly granted one gets the key. Its outcome is not waited for and a failure is ignored.
export function startSharingPass(be: Backend): void {
  if (be.has("pwshare_reconcile_now")) void be.invoke("pwshare_reconcile_now").catch(() => {});
}

// Whether granting password access must first ask for the sharing consent. An answer that
// does not read asks again rather than share on a guess.
export async function sharingConsentMissing(be: Backend, workspaceId: string): Promise<boolean> {
  const status = readPwshareStatus(await be.invoke<unknown>("pwshare_status", { workspaceId }).catch(() => null));
  return !status?.consentAcked;
}

export const CREDS_NOTE = " Creds is live: ticked members get this Workspace's shared passwords.";

export const DEFAULT_TEAM_COLOUR = "#534AB7";
