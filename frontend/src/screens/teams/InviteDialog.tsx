// "Invite people to …": addresses with a role each, the family's workspaces to cover, an
// optional message; the invitations go out one after another and the first failure stops.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import { KeptPlace } from "../../ui/KeptPlace";
import { Dialog } from "../../ui/Dialog";
import { failText, passwordSharing, sharingConsentMissing } from "./common";
import { ConsentDialog } from "./ConsentDialog";
import { invalidAddressText, inviteErrorText, inviteFamily, invitePermissions, noAccountNotice, parseAddresses, validAddress } from "../../model/teams/logic";
import "./teams.css";
import { Name, plainName } from "../../ui/Name";

interface Row {
  email: string;
  name: string | null;
  role: string;
  kpi: boolean;
  shareCreds: boolean;
}

interface Contact {
  email: string;
  name: string | null;
}

const ROLES: ReadonlyArray<[string, string]> = [
  ["reporting_only", "Report"],
  ["member", "Member"],
  ["admin", "Admin"],
];

export interface InviteDialogProps {
  be: Backend;
  open: boolean;
  workspace: { id: string; name: string };
  // Every workspace, for the family list; may be empty.
  all: readonly Workspace[];
  onClose(): void;
  // Every invitation went out.
  onFinished(): void;
}

export function InviteDialog({ be, open, workspace, all, onClose, onFinished }: InviteDialogProps) {
  const [rows, setRows] = useState<Row[]>([]);
  const [text, setText] = useState("");
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [shareAll, setShareAll] = useState(false);
  const [ticked, setTicked] = useState<string[]>([workspace.id]);
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ lead: string; text: string } | null>(null);
  const [suggestions, setSuggestions] = useState<Contact[]>([]);
  const asked = useRef(0);
  const pw = passwordSharing(be);
  // Invitations that grant password access wait for the sharing consent.
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    if (!open) return;
    setRows([]);
    setText("");
    setFieldError(null);
    setTicked([workspace.id]);
    setMessage("");
    setError(null);
    setNotice(null);
  }, [open, workspace.id]);

  const listed = rows.map((r) => r.email);
  useEffect(() => {
    const q = text.trim();
    const n = ++asked.current;
    if (q.length < 2 || !be.has("team_contacts")) {
      setSuggestions([]);
      return;
    }
    const t = setTimeout(() => {
      be.invoke<unknown>("team_contacts", { q }).then(
        (reply) => {
          if (n !== asked.current || !Array.isArray(reply)) return;
          const found = reply.flatMap((c) =>
            c && typeof c === "object" && typeof (c as Contact).email === "string" ? [{ email: (c as Contact).email, name: typeof (c as Contact).name === "string" ? (c as Contact).name : null }] : [],
          );
          setSuggestions(found.filter((c) => !listed.includes(c.email.toLowerCase())).slice(0, 6));
        },
        () => n === asked.current && setSuggestions([]),
      );
    }, 150);
    return () => clearTimeout(t);
    // the list of rows only filters what the next answer offers
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, be]);

  const newRow = (email: string, name: string | null): Row => ({ email, name, role: "member", kpi: false, shareCreds: shareAll });

  const addTyped = () => {
    const { add, error: e } = parseAddresses(text, listed);
    setFieldError(e);
    if (add.length === 0) return;
    setRows((rs) => [...rs, ...add.map((a) => newRow(a, null))]);
    setText("");
  };

  const addContact = (c: Contact) => {
    const email = c.email.trim().toLowerCase();
    if (!listed.includes(email)) setRows((rs) => [...rs, newRow(email, c.name)]);
    setText("");
    setSuggestions([]);
  };

  const setRow = (i: number, patch: Partial<Row>) => setRows((rs) => rs.map((r, j) => (j === i ? { ...r, ...patch } : r)));

  const family = inviteFamily(all, workspace.id);
  const admins = rows.filter((r) => r.role === "admin").length;

  const send = async (consented = false) => {
    const bad = rows.find((r) => !validAddress(r.email));
    if (bad) {
      setError(invalidAddressText([bad.email]));
      return;
    }
    if (!consented && pw && rows.some((r) => r.shareCreds)) {
      setSending(true);
      const missing = await sharingConsentMissing(be, workspace.id);
      setSending(false);
      if (missing) return setAsking(true);
    }
    setSending(true);
    setError(null);
    const noAccount: string[] = [];
    try {
      const msg = message.trim();
      const ids = family.length > 1 ? family.filter((w) => ticked.includes(w.id)).map((w) => w.id) : [];
      for (const r of rows) {
        const reply = await be.invoke<unknown>("team_invite", {
          workspaceId: workspace.id,
          workspaceName: workspace.name,
          email: r.email,
          role: r.role,
          permissions: invitePermissions(r.role, r.kpi, r.shareCreds),
          message: msg === "" ? null : msg,
          workspaceIds: ids.length > 0 ? ids : [workspace.id],
        });
        if (reply && typeof reply === "object" && (reply as { hasAccount?: unknown }).hasAccount === false) noAccount.push(r.email);
      }
    } catch (e) {
      setSending(false);
      setError(inviteErrorText(failText(e), rows.map((r) => r.email)));
      return;
    }
    setSending(false);
    // Every invitation went: none of them is offered again. A dialog kept open for the
    // notice sends only the addresses added after it.
    setRows([]);
    onFinished();
    if (noAccount.length === 0) onClose();
    else setNotice(noAccountNotice(noAccount, rows.length));
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      addTyped();
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !sending && onClose()}
      title={`Invite people to ${workspace.name}`}
      size="md"
      testId="invite-dialog"
      footer={
        <>
          <span className="team-footer-count">
            {rows.length} {rows.length === 1 ? "person" : "people"}
            {admins > 0 ? ` · ${admins} admin` : ""}
          </span>
          <Button variant="ghost" onClick={onClose} disabled={sending}>
            Cancel
          </Button>
          <Button variant="primary" onClick={() => void send()} disabled={sending || rows.length === 0}>
            <KeptPlace shown={sending ? 1 : 0}>{["Send invitation", "Sending…"]}</KeptPlace>
          </Button>
        </>
      }
    >
      <p className="team-subtitle">They'll get an email invite to join this workspace.</p>
      <div className="team-invite-add">
        <input
          className="input"
          aria-label="Email addresses"
          placeholder="Add by email - separate several with commas…"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKey}
          autoComplete="off"
          spellCheck={false}
        />
        <Button onClick={addTyped}>Add</Button>
      </div>
      {suggestions.length > 0 && (
        <ul className="team-suggestions" aria-label="Suggestions">
          {suggestions.map((c) => (
            <li key={c.email}>
              <button type="button" onClick={() => addContact(c)}>
                {c.name ? (
                  <>
                    <Name text={c.name} /> <Name className="team-muted" text={c.email} />
                  </>
                ) : (
                  <Name text={c.email} />
                )}
              </button>
            </li>
          ))}
        </ul>
      )}
      {fieldError && (
        <p className="field-error" role="alert">
          {fieldError}
        </p>
      )}
      {pw && rows.length > 0 && (
        <label className="team-check">
          <input
            type="checkbox"
            checked={shareAll}
            onChange={(e) => {
              setShareAll(e.target.checked);
              setRows((rs) => rs.map((r) => ({ ...r, shareCreds: e.target.checked })));
            }}
          />
          Share passwords with everyone
        </label>
      )}
      <ul className="team-invite-rows" aria-label="Invitees">
        {rows.map((r, i) => (
          <li key={r.email} className="team-invite-row" data-testid="invite-row">
            <span className="team-invite-who" title={plainName(r.email)}>
              {plainName(r.name || r.email)}
            </span>
            <span className="segmented" role="group" aria-label={`Role for ${plainName(r.email)}`}>
              {ROLES.map(([role, label]) => (
                <button
                  key={role}
                  type="button"
                  aria-pressed={r.role === role}
                  className={r.role === role ? "is-on" : ""}
                  onClick={() => setRow(i, role === "reporting_only" ? { role, kpi: true } : { role })}
                >
                  {label}
                </button>
              ))}
            </span>
            {pw && (
              <label className="team-check" title="Share passwords">
                <input type="checkbox" checked={r.shareCreds} onChange={(e) => setRow(i, { shareCreds: e.target.checked })} />
                Pass?
              </label>
            )}
            <button type="button" className="icon-btn" aria-label={`Remove ${plainName(r.email)}`} title="Remove" onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}>
              ×
            </button>
          </li>
        ))}
      </ul>
      {family.length > 1 && (
        <fieldset className="team-family">
          <legend>Workspaces to share</legend>
          {family.map((w) => (
            <label key={w.id} className="team-check">
              <input
                type="checkbox"
                checked={ticked.includes(w.id)}
                onChange={(e) => setTicked((t) => (e.target.checked ? [...t, w.id] : t.filter((x) => x !== w.id)))}
              />
              {plainName(w.name)}
            </label>
          ))}
          <p className="field-hint">Sub-workspaces share independently - tick only what these people should see.</p>
        </fieldset>
      )}
      <label className="field-label" htmlFor="invite-message">
        Add a message <span className="team-muted">(optional)</span>
      </label>
      <textarea
        id="invite-message"
        className="input team-message"
        placeholder="Hey team - sharing access so we can collaborate…"
        value={message}
        onChange={(e) => setMessage(e.target.value)}
      />
      {notice && (
        <div className="team-note" role="status">
          <strong>{plainName(notice.lead)}</strong> {plainName(notice.text)}
        </div>
      )}
      {error && (
        <p className="team-banner" role="alert">
          {error}
        </p>
      )}
      {pw && (
        <ConsentDialog
          be={be}
          workspaceId={workspace.id}
          open={asking}
          onClose={() => setAsking(false)}
          onAccepted={() => {
            setAsking(false);
            void send(true);
          }}
        />
      )}
    </Dialog>
  );
}
