// Finalising a draft here, or raising it in the connected accounting package for a
// contact there. The draft is saved first; a failure keeps the dialog open with the
// package's or the backend's words.
import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { stripErrorPrefix } from "../../model/session/errors";
import { providerLabel, type Invoice, type InvoiceInput } from "../../model/invoicing/types";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { formatMoney } from "../../ui/currency";
import { mappingComplete } from "./editor";
import { Name, plainName } from "../../ui/Name";

export interface Contact {
  id: string;
  name: string;
  email?: string | null;
}

export interface Connection {
  provider: string;
  mapping: Record<string, unknown> | null;
  remembered: { provider?: unknown; id?: unknown; name?: unknown } | null;
}

export interface FinaliseDialogProps {
  be: Backend;
  input: InvoiceInput;
  workspaceName: string;
  workspaceColour: string;
  totalMinor: number;
  currency: string;
  connection: Connection | null;
  memberMode: boolean;
  ownerName: string;
  // The typed company, else the typed name: what a new contact is called.
  contactName: string;
  onClose(): void;
  onDone(inv: Invoice): void;
  // The busy guard of the screen: false when another create, save or finalise runs.
  take(): boolean;
  release(): void;
}

const errorText = (e: unknown) => stripErrorPrefix(e instanceof Error ? e.message : String(e));

export function FinaliseDialog(p: FinaliseDialogProps) {
  const c = p.connection;
  const name = c ? providerLabel(c.provider) : "";
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [filter, setFilter] = useState("");
  const remembered = c && c.remembered && c.remembered.provider === c.provider && typeof c.remembered.id === "string" ? (c.remembered as { id: string; name?: unknown }) : null;
  const [chosen, setChosen] = useState<string>(remembered?.id ?? "");
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [creating, setCreating] = useState(false);
  const creatingRef = useRef(false);

  useEffect(() => {
    if (!c) return;
    p.be.invoke<unknown>("accounting_contacts", { provider: c.provider }).then(
      (l) => {
        const list = Array.isArray(l) ? l.filter((x): x is Contact => !!x && typeof x.id === "string" && typeof x.name === "string") : [];
        if (remembered && !list.some((x) => x.id === remembered.id)) list.unshift({ id: remembered.id, name: typeof remembered.name === "string" ? remembered.name : remembered.id });
        setContacts(list);
      },
      (e) => setError(errorText(e)),
    );
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const complete = c ? mappingComplete(c.provider, c.mapping) : true;
  const shown = contacts.length > 12 && filter.trim() !== "" ? contacts.filter((x) => x.id === chosen || x.name.toLowerCase().includes(filter.trim().toLowerCase())) : contacts;

  const createContact = async () => {
    if (!c || creatingRef.current) return;
    creatingRef.current = true;
    setCreating(true);
    setError(null);
    try {
      const made = await p.be.invoke<Contact>("accounting_create_contact", { provider: c.provider, name: p.contactName || p.workspaceName, email: null });
      setContacts((l) => [made, ...l.filter((x) => x.id !== made.id)]);
      setChosen(made.id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      creatingRef.current = false;
      setCreating(false);
    }
  };

  const confirm = async () => {
    if (c && !chosen) {
      setError(`Choose the ${name} contact this invoice is for.`);
      return;
    }
    if (!p.take()) return;
    setRunning(true);
    setError(null);
    try {
      await p.be.invoke("save_invoice", { invoice: p.input });
      let done: Invoice;
      if (c) {
        done = await p.be.invoke<Invoice>("accounting_push_invoice", { id: p.input.id, provider: c.provider, contactId: chosen, stampSources: !p.memberMode });
        const contact = contacts.find((x) => x.id === chosen);
        void p.be.invoke("account_pref_set", { key: `accounting.contact.${p.input.wsId}`, value: JSON.stringify({ provider: c.provider, id: chosen, name: contact?.name ?? "" }) }).catch(() => {});
      } else {
        done = await p.be.invoke<Invoice>("finalise_invoice", p.memberMode ? { id: p.input.id, clientName: p.ownerName, stampSources: false } : { id: p.input.id, clientName: null, stampSources: null });
      }
      p.release();
      setRunning(false);
      p.onDone(done);
    } catch (e) {
      setError(errorText(e));
      setRunning(false);
      p.release();
    }
  };

  const title = c ? `Raise this invoice in ${name}?` : "Finalise this invoice?";
  const text = c
    ? `Creates ${c.provider === "quickbooks" ? "the invoice, unsent," : "a draft invoice"} in ${name} for the contact below, then locks this one with ${name}'s number and marks its time and expenses invoiced. You finish and send it from ${name}, which owns it from then on.`
    : "This assigns the invoice its number and locks it. You won't be able to edit the line items, tax, or notes afterwards.";
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && !running && p.onClose()}
      title={title}
      size="sm"
      testId="finalise-dialog"
      footer={
        <>
          <Button variant="ghost" disabled={running} onClick={p.onClose}>Cancel</Button>
          <Button variant="primary" disabled={running || (c !== null && (!complete || !chosen))} onClick={() => void confirm()} data-testid="finalise-confirm">
            {running ? (c ? "Sending…" : "Finalising…") : c ? `Raise in ${name}` : "Finalise invoice"}
          </Button>
        </>
      }
    >
      <div className="inv-fin-head">
        <span className="inv-dot" style={{ background: p.workspaceColour || "var(--brand)" }} />
        <strong>
          <Name text={p.workspaceName} />
        </strong>
        <span className="muted">{`${p.input.lines.length} ${p.input.lines.length === 1 ? "line" : "lines"} · ${formatMoney(p.totalMinor, p.currency)}`}</span>
      </div>
      <p>{text}</p>
      {c && (
        <div className="inv-contacts">
          {contacts.length > 12 && <input className="input" placeholder="Filter contacts" aria-label="Filter contacts" value={filter} onChange={(e) => setFilter(e.target.value)} />}
          <select className="input" aria-label="Contact" value={chosen} onChange={(e) => setChosen(e.target.value)}>
            <option value="">Choose a contact…</option>
            {shown.map((x) => (
              <option key={x.id} value={x.id}>{plainName(x.name + (x.email ? ` · ${x.email}` : ""))}</option>
            ))}
          </select>
          <Button size="sm" disabled={creating} onClick={() => void createContact()}>
            {creating ? "Creating…" : `+ Create "${plainName(p.contactName || p.workspaceName)}" in ${name}`}
          </Button>
          {!complete && <p className="text-danger">{`Finish the ${name} account mapping under Settings › Invoicing › Accounting first.`}</p>}
        </div>
      )}
      {error && <p className="text-danger" role="alert">{error}</p>}
    </Dialog>
  );
}
