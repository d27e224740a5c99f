// The "Email logging" section of "Notifications & Privacy": the account's logging address,
// the senders the server accepts mail from, and replacing the address.
import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { senderToAdd } from "./senders";
import { Name, plainName } from "../../ui/Name";

interface Reply {
  enabled?: unknown;
  address?: unknown;
  senders?: unknown;
}

const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

export function EmailLogging({ be }: { be: Backend }) {
  const [state, setState] = useState<{ enabled: boolean; address: string; senders: string[] } | null>(null);
  const [copied, setCopied] = useState(false);
  const [draft, setDraft] = useState("");
  const [confirming, setConfirming] = useState(false);
  const busy = useRef(false);

  useEffect(() => {
    let live = true;
    be.invoke<Reply>("mail_address").then(
      (r) => live && setState({ enabled: r?.enabled === true, address: typeof r?.address === "string" ? r.address : "", senders: textList(r?.senders) }),
      () => live && setState({ enabled: false, address: "", senders: [] }),
    );
    return () => {
      live = false;
    };
  }, [be]);

  if (state === null) return null;
  if (!state.enabled)
    return (
      <div className="card" data-testid="settings-email-logging">
        <div className="card-title">Email logging</div>
        <p className="muted">Email logging isn't switched on for your account yet.</p>
      </div>
    );

  const setSenders = async (senders: string[]) => {
    if (busy.current) return;
    busy.current = true;
    try {
      const r = await be.invoke<Reply>("mail_senders_set", { senders });
      if (r && Array.isArray(r.senders)) setState((s) => (s ? { ...s, senders: textList(r.senders) } : s));
    } catch {
      // the list stays as it was
    } finally {
      busy.current = false;
    }
  };
  const add = () => {
    const s = senderToAdd(draft, state.senders);
    if (s === null) return;
    setDraft("");
    void setSenders([...state.senders, s]);
  };
  const rotate = async () => {
    if (busy.current) return;
    busy.current = true;
    try {
      const r = await be.invoke<Reply>("mail_address_rotate");
      if (r && typeof r.address === "string") setState((s) => (s ? { ...s, address: r.address as string } : s));
    } catch {
      // the address stays as it was
    } finally {
      busy.current = false;
      setConfirming(false);
    }
  };
  const copy = () => {
    void navigator.clipboard?.writeText(state.address).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1600);
      },
      () => {},
    );
  };

  return (
    <div className="card" data-testid="settings-email-logging">
      <div className="card-title">Email logging</div>
      <p className="field-hint">
        BCC this address on any email to a client and it files itself on that contact's timeline. Forward a client's email to it to log an incoming one. Tip: save the address in your email app's contacts so it autocompletes.
      </p>
      <div className="setting-row">
        <div className="setting-label">Your logging address</div>
        <div className="alert-mode">
          <input className="input mono" readOnly aria-label="Your logging address" value={state.address} onFocus={(e) => e.currentTarget.select()} />
          <Button size="sm" onClick={copy}>
            {copied ? "Copied ✓" : "Copy"}
          </Button>
        </div>
      </div>
      <div className="setting-row mail-senders">
        <div>
          <div className="setting-label">Accepted senders</div>
          <div className="field-hint">Email is only accepted from your sign-in address and the addresses below - anything else sent to your logging address is discarded.</div>
          <div className="chat-chips">
            {state.senders.map((s) => (
              <span key={s} className="chat-chip">
                <Name text={s} />{" "}
                <button type="button" className="link-btn" title="Remove this sender" aria-label={`Remove ${plainName(s)}`} onClick={() => void setSenders(state.senders.filter((x) => x !== s))}>
                  ×
                </button>
              </span>
            ))}
          </div>
          <div className="alert-mode">
            <input
              className="input"
              aria-label="Add a sender"
              placeholder="you@yourcompany.com"
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") add();
              }}
            />
            <Button size="sm" onClick={add}>
              Add
            </Button>
          </div>
        </div>
      </div>
      <div className="setting-row">
        <div>
          <div className="setting-label">New address</div>
          <div className="field-hint">If the address leaks or attracts junk, replace it. The old one stops working immediately - update any saved contacts or mail rules.</div>
        </div>
        {confirming ? (
          <div className="alert-mode">
            <Button size="sm" variant="danger" onClick={() => void rotate()}>
              Replace the address
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
          </div>
        ) : (
          <Button size="sm" onClick={() => setConfirming(true)}>
            Get a new address…
          </Button>
        )}
      </div>
    </div>
  );
}
