// The save-password card shown in its small panel window after a typed sign-in: where the
// sign-in should autofill, and "Save", "Not now" or "Never for this site". Page-supplied
// texts (the site, the user name) are shown as text only.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/index";
import { Button } from "../../ui/Button";
import { leadLine, readCapture, scopeCards, type PendingCapture, type SaveScope } from "./pwsaveText";
import "./pwsave.css";

const SLIDE_IN_MS = 20;
const SLIDE_OUT_MS = 160;

export default function PwSaveView({ workspaceId }: { workspaceId: string }) {
  const [capture, setCapture] = useState<PendingCapture | null>(null);
  const [name, setName] = useState<string | null>(null);
  const [scope, setScope] = useState<SaveScope>("workspace");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const closing = useRef(false);

  const close = useCallback(() => {
    if (closing.current) return;
    closing.current = true;
    setShown(false);
    setTimeout(() => void invoke("close_pw_save_panel", { workspaceId }).catch(() => {}), SLIDE_OUT_MS);
  }, [workspaceId]);

  useEffect(() => {
    let live = true;
    void invoke<unknown>("capture_pending").then(
      (v) => {
        if (!live) return;
        const c = readCapture(v);
        if (!c) return close();
        setCapture(c);
        setTimeout(() => live && setShown(true), SLIDE_IN_MS);
      },
      () => live && close(),
    );
    void invoke<unknown>("list_workspaces").then(
      (rows) => {
        if (!live || !Array.isArray(rows)) return;
        const row = rows.find((r) => r && typeof r === "object" && (r as { id?: unknown }).id === workspaceId);
        const n = row ? (row as { name?: unknown }).name : null;
        setName(typeof n === "string" ? n : null);
      },
      () => {},
    );
    const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") close(); };
    window.addEventListener("keydown", onKey);
    return () => { live = false; window.removeEventListener("keydown", onKey); };
  }, [workspaceId, close]);

  const act = (name: string, args: Record<string, unknown>) => {
    setBusy(true);
    invoke(name, args).then(close, () => setBusy(false));
  };

  if (!capture) return <main className="pwsave" data-page="pwsave" />;
  return (
    <main className="pwsave" data-page="pwsave">
      <section className={`pwsave-card${shown ? " pwsave-shown" : ""}`} role="dialog" aria-label="Save password?">
        <header className="pwsave-head">
          <div>
            <p className="pwsave-kicker">Password detected</p>
            <h1>Save password?</h1>
          </div>
          <button type="button" className="pwsave-x" title="Close - the key icon in the address bar brings this back"
            aria-label="Close" onClick={close}>×</button>
        </header>
        <p className="pwsave-lead">{leadLine(capture)}</p>
        <p className="pwsave-label">Available to</p>
        <div className="pwsave-cards" role="radiogroup">
          {scopeCards(name).map((c) => (
            <button key={c.scope} type="button" role="radio" aria-checked={scope === c.scope}
              className={`pwsave-scope${scope === c.scope ? " pwsave-on" : ""}`} onClick={() => setScope(c.scope)}>
              <strong>{c.title}</strong>
              <span>{c.description}</span>
            </button>
          ))}
        </div>
        <footer className="pwsave-foot">
          <Button variant="ghost" disabled={busy}
            onClick={() => act("ignore_origin", { workspaceId, origin: capture.origin })}>Never for this site</Button>
          <span className="pwsave-gap" />
          <Button disabled={busy} onClick={() => act("dismiss_capture", {})}>Not now</Button>
          <Button variant="primary" disabled={busy} onClick={() => act("save_captured_credential", { scope })}>Save</Button>
        </footer>
      </section>
    </main>
  );
}
