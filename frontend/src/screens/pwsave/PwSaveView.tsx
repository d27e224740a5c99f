// The save-password card shown in its small panel window after a typed sign-in: where the
// sign-in should autofill, and "Save", "Not now" or "Never for this site". Page-supplied
// texts (the site, the user name) are shown as text only.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/index";
import { Button } from "../../ui/Button";
import { readPwshareStatus } from "../../model/vault/sharing";
import { leadLine, readCapture, SAVED_SHOWS_MS, savedLine, scopeCards, solidWindow, teamChoice, type PendingCapture, type SaveScope, type TeamChoice } from "./pwsaveText";
import { ConsentDialog } from "../../ui/SharingConsent";
import { liveBackend } from "../../bridge/backend";
import "./pwsave.css";
import { plainName } from "../../ui/Name";

const SLIDE_IN_MS = 20;
const SLIDE_OUT_MS = 160;

export default function PwSaveView({ workspaceId }: { workspaceId: string }) {
  const [capture, setCapture] = useState<PendingCapture | null>(null);
  const [name, setName] = useState<string | null>(null);
  const [scope, setScope] = useState<SaveScope>("workspace");
  const [team, setTeam] = useState<TeamChoice>(() => teamChoice(null));
  const [teamOn, setTeamOn] = useState(false);
  const [consentAcked, setConsentAcked] = useState(false);
  const [asking, setAsking] = useState(false);
  // A choice the user made before the sharing status arrived is not overridden by it.
  const chosen = useRef(false);
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const closing = useRef(false);
  // Escape answers the consent dialog while it is open, not the panel.
  const askingRef = useRef(false);
  askingRef.current = asking;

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
    void invoke<unknown>("pwshare_status", { workspaceId }).then(
      (v) => {
        if (!live) return;
        const status = readPwshareStatus(v);
        const t = teamChoice(status);
        setTeam(t);
        setConsentAcked(!!status?.consentAcked);
        if (!chosen.current && t.preselected) setTeamOn(true);
      },
      () => {},
    );
    const onKey = (e: KeyboardEvent) => { if (e.key === "Escape" && !askingRef.current) close(); };
    window.addEventListener("keydown", onKey);
    return () => { live = false; window.removeEventListener("keydown", onKey); };
  }, [workspaceId, close]);

  const pick = (s: SaveScope) => {
    chosen.current = true;
    setTeamOn(false);
    setScope(s);
  };
  const flipTeam = () => {
    chosen.current = true;
    if (teamOn) {
      setTeamOn(false);
      setScope("workspace");
    } else if (consentAcked) {
      setTeamOn(true);
    } else {
      setAsking(true);
    }
  };

  const [saved, setSaved] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const act = (name: string, args: Record<string, unknown>) => {
    setBusy(true);
    setFailed(null);
    invoke(name, args).then(
      () => {
        if (name !== "save_captured_credential") return close();
        // The save is confirmed on the card before it goes.
        setSaved(true);
        setTimeout(close, SAVED_SHOWS_MS);
      },
      (e: unknown) => {
        setBusy(false);
        if (name === "save_captured_credential") setFailed(String(e instanceof Error ? e.message : e).replace(/^Error:\s*/, ""));
      },
    );
  };

  const mainClass = solidWindow() ? "pwsave pwsave-solid" : "pwsave";
  if (!capture) return <main className={mainClass} data-page="pwsave" />;
  return (
    <main className={mainClass} data-page="pwsave">
      <section className={`pwsave-card${shown ? " pwsave-shown" : ""}`} role="dialog" aria-label="Save password?">
        <header className="pwsave-head">
          <div>
            <p className="pwsave-kicker">Password detected</p>
            <h1>Save password?</h1>
          </div>
          <button type="button" className="pwsave-x" title="Close - the key icon in the address bar brings this back"
            aria-label="Close" onClick={close}>×</button>
        </header>
        <p className="pwsave-lead">{plainName(leadLine(capture))}</p>
        <p className="pwsave-label">Available to</p>
        <div className="pwsave-cards" role="radiogroup">
          {scopeCards(name, team.sharesAndManages).map((c) => (
            <button key={c.scope} type="button" role="radio" aria-checked={!teamOn && scope === c.scope}
              className={`pwsave-scope${!teamOn && scope === c.scope ? " pwsave-on" : ""}`} onClick={() => pick(c.scope)}>
              <strong>{c.title}</strong>
              <span>{plainName(c.description)}</span>
            </button>
          ))}
        </div>
        {team.offered && (
          <label className={`pwsave-team${teamOn ? " pwsave-on" : ""}`}>
            <span>
              <strong>Share with the team</strong>
              <span>{team.description}</span>
            </span>
            <input type="checkbox" role="switch" checked={teamOn} disabled={busy} onChange={flipTeam} />
          </label>
        )}
        {saved && (
          <p className="pwsave-saved" role="status">
            {plainName(savedLine(capture))}
          </p>
        )}
        {failed && (
          <p className="pwsave-failed" role="alert">
            {failed}
          </p>
        )}
        <footer className="pwsave-foot">
          <Button variant="ghost" disabled={busy}
            onClick={() => act("ignore_origin", { workspaceId, origin: capture.origin })}>Never for this site</Button>
          <span className="pwsave-gap" />
          <Button disabled={busy} onClick={() => act("dismiss_capture", {})}>Not now</Button>
          <Button variant="primary" disabled={busy} onClick={() => act("save_captured_credential", { scope: teamOn ? "team" : scope })}>Save</Button>
        </footer>
      </section>
      <ConsentDialog be={liveBackend} workspaceId={workspaceId} open={asking} onClose={() => setAsking(false)}
        onAccepted={() => { setAsking(false); setConsentAcked(true); setTeamOn(true); }} />
    </main>
  );
}
