// Winning a deal: close it as won and, in the same step, make (or attach to) the client's
// workspace with its logo, retainer, lead contact, profile and Contracts folder; then
// invite the team to it.
import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { asText } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { FilePickLink } from "../../ui/FilePickLink";
import { shrinkLogo } from "../../ui/imageScale";
import { ensureContractsFolder } from "./links";
import type { Contact } from "./people";
import { dealInputFrom, isValidAddress, type Deal } from "./pipeline";
import { attachRetainerStep, createRetainerSteps, initialRetainerEntry, type RetainerStep } from "./wonRetainer";
import { Name, plainName } from "../../ui/Name";

const notAnAddress = (a: string) => `"${a}" doesn't look like an email address.`;

/** The invitation's failure as the done panel words it. */
export function inviteErrorText(error: unknown, address: string): string {
  const text = asText(error).replace(/^Error: /, "");
  if (/invalid email address/i.test(text)) return notAnAddress(address);
  if (text.includes("not_a_member") || text.includes("no_write_permission")) return "Only the Workspace's owner or an admin can invite people to it.";
  const json = text.indexOf("{");
  if (json >= 0) {
    try {
      const detail = (JSON.parse(text.slice(json)) as { detail?: unknown }).detail;
      if (typeof detail === "string") return detail;
    } catch {
      // not JSON after all
    }
  }
  return text;
}

export interface WonDealDialogProps {
  be: Backend;
  deal: Deal;
  contacts: readonly Contact[];
  onClose(changed: boolean): void;
}

export function WonDealDialog({ be, deal, contacts, onClose }: WonDealDialogProps) {
  const lead = contacts.find((c) => c.id === deal.contactId) ?? null;
  const client = deal.clientWorkspaceId;
  const [clientName, setClientName] = useState<string | null>(null);
  const [name, setName] = useState((deal.company ?? "").trim() || deal.title);
  const [logo, setLogo] = useState<string | null>(null);
  const [retainer, setRetainer] = useState(initialRetainerEntry(deal));
  const [address, setAddress] = useState("");
  const [notes, setNotes] = useState("");
  const [copyLead, setCopyLead] = useState(!client);
  const [busy, setBusy] = useState(false);
  const [stuck, setStuck] = useState(false);
  const [target, setTarget] = useState<string | null>(null);

  useEffect(() => {
    if (!client) return;
    be.invoke<{ name: string }>("get_workspace", { id: client }).then((w) => setClientName(w.name), () => {});
  }, [be, client]);

  const billing = be.has("get_billing_settings") && be.has("set_billing_settings");
  // The settings are read again and written back whole; a failure leaves the retainer to be
  // set later in billing.
  const applyRetainer = async (ws: string, step: RetainerStep | null) => {
    if (!billing || !step) return;
    try {
      const settings = step(await be.invoke<unknown>("get_billing_settings", { workspaceId: ws }));
      if (settings) await be.invoke("set_billing_settings", { workspaceId: ws, settings });
    } catch {
      // winning the deal does not depend on it
    }
  };
  const copyAndProfile = async (ws: string) => {
    if (lead && copyLead) {
      await be
        .invoke("contact_save", {
          input: {
            id: null,
            workspaceId: ws,
            firstName: lead.firstName || lead.name,
            lastName: lead.lastName ?? "",
            role: lead.role,
            company: lead.company,
            email: lead.email,
            phone: lead.phone,
            links: lead.links,
            notes: lead.notes,
            tags: lead.tags,
            dnd: lead.dnd,
          },
        })
        .catch(() => {});
    }
    if (address.trim() || notes.trim()) {
      await be
        .invoke("contacts_profile_set", { profile: { workspaceId: ws, address: address.trim() || null, phone: null, notes: notes.trim() || null } })
        .catch(() => {});
    }
  };

  const create = async () => {
    setBusy(true);
    let ws: string;
    try {
      const made = await be.invoke<{ id: string }>("create_workspace", { input: { name: name.trim(), ...(logo ? { logo } : {}) } });
      ws = made.id;
    } catch {
      setBusy(false);
      return;
    }
    const { fromDeal, fromEntry } = createRetainerSteps(deal, retainer);
    await applyRetainer(ws, fromDeal);
    await copyAndProfile(ws);
    await applyRetainer(ws, fromEntry);
    if (be.has("cfm_ensure_root") && be.has("cfm_list") && be.has("cfm_create_folder")) void ensureContractsFolder(be, ws).catch(() => {});
    try {
      await be.invoke("deal_save", { input: dealInputFrom(deal, { stage: "won", clientWorkspaceId: ws }) });
      setTarget(ws);
    } catch {
      // the workspace stays; the user may try again
    }
    setBusy(false);
  };
  const markWon = async () => {
    if (!client) return;
    setBusy(true);
    await applyRetainer(client, attachRetainerStep(deal, retainer));
    await copyAndProfile(client);
    try {
      await be.invoke("deal_save", { input: dealInputFrom(deal, { stage: "won", clientWorkspaceId: client }) });
      setTarget(client);
    } catch {
      // stays open for another try
    }
    setBusy(false);
  };
  const justWon = async () => {
    setBusy(true);
    try {
      await be.invoke("deal_save", { input: dealInputFrom(deal, { stage: "won" }) });
      onClose(true);
    } catch {
      setStuck(true);
    }
  };

  if (target) return <DonePanel be={be} workspaceId={target} name={client ? (clientName ?? name.trim()) : name.trim()} attached={!!client} onClose={() => onClose(true)} />;

  const into = client ? `${clientName ?? "the client"}'s` : "the new Workspace's";
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && !busy && onClose(false)}
      title={`Mark "${deal.title}" as won`}
      testId="won-dialog"
      footer={
        <>
          <Button disabled={busy || stuck} onClick={() => void justWon()}>
            Just mark as won
          </Button>
          <Button onClick={() => onClose(false)}>Cancel</Button>
          <Button variant="primary" disabled={busy || stuck || (!client && !name.trim())} onClick={() => void (client ? markWon() : create())}>
            {client ? "Mark as won" : "Create client Workspace"}
          </Button>
        </>
      }
    >
      <p className="muted">
        {client
          ? `This deal is for an existing client - winning it attaches it to "${plainName(clientName ?? "their Workspace")}". Everything below is optional.`
          : "A won deal becomes a client Workspace - born configured, before the kickoff call exists. Everything below is optional and changeable later."}
      </p>
      <div className="contact-form-grid">
        {!client && (
          <label className="span-2">
            Client Workspace name
            <input className="input" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
          </label>
        )}
        {!client && (
          <div className="span-2 won-logo">
            <span className="field-label">Logo</span>
            {logo && <img src={logo} alt="" className="ws-logo" />}
            <FilePickLink accept="image/*" onPick={(f) => void shrinkLogo(f).then(setLogo, () => {})}>
              {logo ? "Change" : "Add"}
            </FilePickLink>
          </div>
        )}
        {billing && (
          <label className="span-2">
            {client ? "Monthly retainer (fills an empty one only)" : "Monthly retainer (optional)"}
            <input className="input" inputMode="decimal" placeholder="0" value={retainer} onChange={(e) => setRetainer(e.target.value)} />
          </label>
        )}
        <label className="span-2">
          Company address
          <textarea className="input" rows={2} value={address} onChange={(e) => setAddress(e.target.value)} />
        </label>
        <label className="span-2">
          Notes for the client hub
          <textarea className="input" rows={2} placeholder="Anything the team should know from day one" value={notes} onChange={(e) => setNotes(e.target.value)} />
        </label>
        {lead && (
          <label className="span-2 check">
            <input type="checkbox" checked={copyLead} onChange={(e) => setCopyLead(e.target.checked)} /> {plainName(`Copy ${lead.name} into ${into} contacts`)}
          </label>
        )}
      </div>
    </Dialog>
  );
}

const ROLES = [
  ["member", "Member"],
  ["admin", "Admin"],
  ["reporting_only", "Reporting only"],
] as const;

function DonePanel({ be, workspaceId, name, attached, onClose }: { be: Backend; workspaceId: string; name: string; attached: boolean; onClose(): void }) {
  const [entry, setEntry] = useState("");
  const [role, setRole] = useState<string>("member");
  const [invited, setInvited] = useState<string[]>([]);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [suggestions, setSuggestions] = useState<{ name: string | null; email: string }[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const typed = (v: string) => {
    setEntry(v);
    setError("");
    if (timer.current) clearTimeout(timer.current);
    if (v.trim().length < 2 || !be.has("team_contacts")) return setSuggestions([]);
    timer.current = setTimeout(() => {
      be.invoke<{ name: string | null; email: string }[]>("team_contacts", { q: v.trim() }).then(
        (l) => setSuggestions(Array.isArray(l) ? l.slice(0, 6) : []),
        () => setSuggestions([]),
      );
    }, 150);
  };
  const invite = async () => {
    const address = entry.trim();
    if (!address || busy) return;
    setSuggestions([]);
    if (!isValidAddress(address)) return setError(notAnAddress(address));
    setBusy(true);
    try {
      await be.invoke("team_invite", { workspaceId, email: address, role, workspaceName: name, permissions: null, message: null, workspaceIds: null });
      setInvited((l) => [...l, `${address} (${role})`]);
      setEntry("");
    } catch (e) {
      setError(inviteErrorText(e, address));
    }
    setBusy(false);
  };
  const open = async (url?: string) => {
    try {
      await be.invoke("open_workspace", { id: workspaceId });
      if (url) await be.invoke("create_tab", { workspaceId, url });
    } catch {
      // nothing to show it in once closed
    }
    onClose();
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={attached ? `🎉 Won - attached to "${name}"` : `🎉 "${name}" is ready`}
      testId="won-done"
      onEscapeKeyDown={(e) => suggestions.length > 0 && e.preventDefault()}
      footer={
        <>
          <Button onClick={() => void open("zorvane://rates")}>Set default rates</Button>
          <Button onClick={onClose}>Done</Button>
          <Button variant="primary" onClick={() => void open()}>
            Open the Workspace
          </Button>
        </>
      }
    >
      <p className="muted">
        {attached
          ? "The deal now sits on your existing client Workspace. Bring anyone new in, then go say hello."
          : "Tabs, calendar, files (with a Contracts folder), timesheets and contacts - all set. Bring the team in, then go say hello to your new client."}
      </p>
      {be.has("team_invite") && (
        <section>
          <h3>Invite team members</h3>
          <div className="field-with-button">
            <input
              className="input"
              aria-label="Invite"
              placeholder="Name or email - your team members are suggested"
              value={entry}
              onChange={(e) => typed(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.stopPropagation();
                  setSuggestions([]);
                }
                if (e.key === "Enter") void invite();
              }}
            />
            <select className="input" aria-label="Role" value={role} onChange={(e) => setRole(e.target.value)}>
              {ROLES.map(([v, label]) => (
                <option key={v} value={v}>
                  {label}
                </option>
              ))}
            </select>
            <Button variant="primary" disabled={!entry.trim() || busy} onClick={() => void invite()}>
              Invite
            </Button>
          </div>
          {suggestions.length > 0 && (
            <div className="deal-suggest">
              {suggestions.map((s) => (
                <button key={s.email} type="button" className="email-menu-entry" onClick={() => { setEntry(s.email); setSuggestions([]); }}>
                  <strong>
                    <Name text={s.name ?? s.email} />
                  </strong>
                  <Name className="muted" text={s.email} />
                </button>
              ))}
            </div>
          )}
          {error && <p className="field-error" role="alert">{error}</p>}
          {invited.length > 0 && <p className="muted">Invited: {plainName(invited.join(", "))}</p>}
        </section>
      )}
    </Dialog>
  );
}
