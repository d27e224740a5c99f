// Home's notice of sign-ins kept beside a newer change: "Open sign-in" shows the kept one on
// the Passwords screen (after the unlock when the vault is locked), "Dismiss" puts the
// notice away. The kept sign-in itself stays either way.
import { useCallback, useEffect, useState } from "react";
import { liveBackend } from "../../bridge/backend";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { askToShowCredential } from "../../model/vault/credentials";
import { dismissKeptSignIn, KEPT_SIGN_IN_EVENTS, keptSignInText, readKeptSignIns, type KeptSignIn } from "../../model/vault/keptSignIns";
import { Button } from "../../ui/Button";
import { navigate } from "../../ui/navigate";
import { plainName } from "../../ui/Name";

export function KeptSignIns({ be = liveBackend }: { be?: Backend }) {
  const [kept, setKept] = useState<KeptSignIn[]>([]);
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(() => void readKeptSignIns(be).then(setKept), [be]);
  useEffect(() => {
    read();
    if (!bridgeAvailable()) return;
    const offs = KEPT_SIGN_IN_EVENTS.map((e) => listen(e, read));
    return () => offs.forEach((off) => off());
  }, [read]);
  const dismiss = (id: string) => {
    setError(null);
    return dismissKeptSignIn(be, id).then(read, () => {
      setError("Couldn't put the notice away - try again");
      read();
    });
  };
  const open = (k: KeptSignIn) => {
    askToShowCredential(k.id);
    navigate("passwords");
    void dismiss(k.id);
  };
  if (kept.length === 0 && !error) return null;
  return (
    <section className="kept-changes" aria-label="Sign-ins kept on this computer" data-no-picture>
      {kept.map((k) => (
        <div className="kept-row" key={k.id}>
          <span className="kept-text">{plainName(keptSignInText(k.site))}</span>
          <Button size="sm" variant="primary" onClick={() => open(k)}>
            Open sign-in
          </Button>
          <Button size="sm" variant="ghost" onClick={() => void dismiss(k.id)}>
            Dismiss
          </Button>
        </div>
      ))}
      {error && (
        <div className="kept-row kept-error" role="alert">
          {error}
        </div>
      )}
    </section>
  );
}
