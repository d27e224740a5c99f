import * as RD from "@radix-ui/react-dialog";
import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { CrossIcon } from "../../ui/Dialog";
import { AccountingSection } from "./AccountingSection";
import { AccountSection } from "./AccountSection";
import { AlertSettings } from "./parts";
import { ChatSettings } from "./parts";
import { EmailLogging } from "./parts";
import { CalendarConnections } from "./CalendarConnections";
import { WorkspaceCalendarLinks } from "./WorkspaceCalendarLinks";
import { EmailPreferences } from "./EmailPreferences";
import { ExtensionsSettings } from "./parts";
import { InvoiceDetails } from "./parts";
import type { InvoiceSettings } from "../../bridge/types";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import type { SettingsSection } from "../../model/session/shell";
import { displayName } from "./validation";
import { RatesSection, useSettingsRates } from "./RatesSection";
import { KeptFilesSection } from "./KeptFilesSection";
import "./settings.css";

export interface SettingsDialogProps {
  be: Backend;
  open: boolean;
  section: SettingsSection;
  sessionEmail: string;
  onSection(s: SettingsSection): void;
  onClose(): void;
  onAccountDeleted(): void;
}

type AppSettings = Record<string, unknown>;

// The business identity booking pages show, taken from the invoice settings.
export const IDENTITY_KEYS = ["bizName", "bizLogo", "bizAddress", "bizEmail", "bizPhone"] as const;

// The sections of one group sit together under one heading, where the group first
// appears, whatever order the features added them in.
export function gatherGroups<T extends { group?: string }>(entries: T[]): T[] {
  const out: T[] = [];
  const placed = new Set<string>();
  for (const e of entries) {
    if (!e.group) out.push(e);
    else if (!placed.has(e.group)) {
      placed.add(e.group);
      out.push(...entries.filter((o) => o.group === e.group));
    }
  }
  return out;
}

export function identityOf(invoice: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const k of IDENTITY_KEYS) out[k] = typeof invoice[k] === "string" ? (invoice[k] as string) : "";
  return out;
}

interface NavEntry {
  id: SettingsSection;
  label: string;
  group?: string;
  shown: boolean;
}

// The Settings window of the main window: the sections edit a copy of the application
// settings, and "Save and Close" stores it.
export function SettingsDialog({ be, open, section, sessionEmail, onSection, onClose, onAccountDeleted }: SettingsDialogProps) {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  // The invoice and business settings, kept here and stored with the rest on save; null
  // while unread or when they could not be read (then they are neither stored nor sent).
  const [invoice, setInvoice] = useState<AppSettings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // The chat notification switch lives beside the settings, not in them: read with the
  // dialog, stored on save only when it changed.
  const [chatOn, setChatOn] = useState<{ stored: boolean; now: boolean } | null>(null);

  const rates = useSettingsRates(be, open, typeof invoice?.defaultCurrency === "string" ? invoice.defaultCurrency : null);

  useEffect(() => {
    if (!open) return;
    setSettings(null);
    setInvoice(null);
    setError(null);
    setChatOn(null);
    if (be.has("chat_prefs") && be.has("chat_set_notifications")) {
      be.invoke<{ notificationsOn?: unknown }>("chat_prefs").then(
        (p) => {
          const on = p?.notificationsOn !== false;
          setChatOn({ stored: on, now: on });
        },
        () => setChatOn(null),
      );
    }
    be.invoke<AppSettings>("get_app_settings").then(setSettings, (e) => setError(stripErrorPrefix(asText(e))));
    if (be.has("get_invoice_settings")) {
      be.invoke<unknown>("get_invoice_settings").then(
        (v) => setInvoice(v && typeof v === "object" && !Array.isArray(v) ? (v as AppSettings) : null),
        () => setInvoice(null),
      );
    }
  }, [open, be]);

  const nav: NavEntry[] = [
    { id: "account", label: "Account", shown: true },
    { id: "email", label: "Email preferences", shown: be.has("consents_get") && be.has("consents_set") },
    { id: "calendar", label: "Calendar connections", shown: be.has("broker_connections") || be.has("extcal_connections_all") },
    { id: "accounting", label: "Accounting", group: "Invoicing", shown: be.has("broker_connections") },
    { id: "extensions", label: "Extensions", shown: be.has("list_all_extensions") },
    { id: "notifications", label: "Notifications & Privacy", shown: true },
    { id: "invoicing", label: "Invoice details", group: "Invoicing", shown: be.has("get_invoice_settings") && be.has("set_invoice_settings") },
    { id: "rates", label: "Rates", group: "Invoicing", shown: rates.shown },
    { id: "kept", label: "Kept changes", shown: be.has("sync_kept_files") },
  ];
  const current = nav.find((n) => n.id === section && n.shown) ? section : "account";
  // Done in Invoice details goes back to the section the user came to it from.
  const cameFrom = useRef<SettingsSection>("account");
  const shownBefore = useRef<SettingsSection | null>(null);
  if (!open) shownBefore.current = null;
  else if (shownBefore.current !== current) {
    cameFrom.current = shownBefore.current ?? "account";
    shownBefore.current = current;
  }

  const save = async () => {
    if (!settings || saving) return;
    setSaving(true);
    setError(null);
    try {
      await be.invoke("set_app_settings", { settings });
      if (invoice && be.has("set_invoice_settings")) await be.invoke("set_invoice_settings", { settings: invoice });
      if (chatOn && chatOn.now !== chatOn.stored) await be.invoke("chat_set_notifications", { on: chatOn.now }).catch(() => {});
      // The default rate is the last write, and only when it changed.
      await rates.save();
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
      setSaving(false);
      return;
    }
    // The server's display name follows the saved one; not waited for, failure ignored.
    const name = displayName(settings.firstName, settings.lastName);
    if (name !== "" && be.has("profile_update_name")) void be.invoke("profile_update_name", { name }).catch(() => {});
    // Booking pages show the business identity just stored; the server's copy follows it,
    // silently and without holding the save.
    if (invoice && be.has("booking_widgets_identity_refresh")) {
      void be.invoke("booking_widgets_identity_refresh", { identity: identityOf(invoice) }).catch(() => {});
    }
    setSaving(false);
    onClose();
  };

  const text = (k: string) => (settings && typeof settings[k] === "string" ? (settings[k] as string) : "");

  return (
    <RD.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <RD.Portal>
        <RD.Overlay className="overlay" />
        <RD.Content className="dialog dialog-xl settings" aria-describedby={undefined} data-testid="settings-dialog">
          <header className="dialog-header">
            <RD.Title className="dialog-title">Settings</RD.Title>
            <RD.Close className="icon-btn dialog-close" title="Close" aria-label="Close">
              <CrossIcon />
            </RD.Close>
          </header>
          <div className="settings-frame">
            <nav className="settings-nav" aria-label="Settings sections">
              {gatherGroups(nav.filter((n) => n.shown))
                .map((n, i, shown) => (
                  <div key={n.id}>
                    {n.group && n.group !== shown[i - 1]?.group && <div className="settings-nav-group">{n.group}</div>}
                    <button
                      type="button"
                      className={["settings-nav-item", n.group ? "is-sub" : "", current === n.id ? "is-on" : ""].join(" ").trim()}
                      aria-current={current === n.id ? "page" : undefined}
                      onClick={() => onSection(n.id)}
                    >
                      {n.label}
                    </button>
                  </div>
                ))}
            </nav>
            <div className="settings-body">
              {current === "account" &&
                (settings ? (
                  <AccountSection
                    be={be}
                    sessionEmail={sessionEmail}
                    firstName={text("firstName")}
                    lastName={text("lastName")}
                    onName={(patch) => setSettings((s) => (s ? { ...s, ...patch } : s))}
                    onDeleted={onAccountDeleted}
                  />
                ) : (
                  !error && <p className="muted">Loading…</p>
                ))}
              {current === "email" && <EmailPreferences be={be} />}
              {current === "calendar" && (
                <>
                  {be.has("extcal_connections_all") && <WorkspaceCalendarLinks be={be} />}
                  {be.has("broker_connections") && <CalendarConnections be={be} />}
                </>
              )}
              {current === "accounting" && <AccountingSection be={be} />}
              {current === "rates" && <RatesSection rates={rates} />}
              {current === "extensions" && <ExtensionsSettings be={be} />}
              {current === "kept" && <KeptFilesSection be={be} />}
              {current === "notifications" &&
                (settings ? (
                  <div className="settings-section" data-testid="settings-notifications">
                    <AlertSettings settings={settings} onChange={(patch) => setSettings((s) => (s ? { ...s, ...patch } : s))} />
                    {chatOn && <ChatSettings on={chatOn.now} onChange={(now) => setChatOn((c) => (c ? { ...c, now } : c))} />}
                    {be.has("mail_address") && <EmailLogging be={be} />}
                  </div>
                ) : (
                  !error && <p className="muted">Loading…</p>
                ))}
              {current === "invoicing" &&
                (invoice ? (
                  <div className="settings-section" data-testid="settings-invoicing">
                    <InvoiceDetails
                      be={be}
                      mode="invoicing"
                      value={invoice as unknown as InvoiceSettings}
                      onChange={(v) => setInvoice({ ...v })}
                      onClose={() => onSection(cameFrom.current)}
                    />
                  </div>
                ) : (
                  !error && <p className="muted">Loading…</p>
                ))}
            </div>
          </div>
          <footer className="dialog-footer">
            {error && (
              <p className="text-danger footer-error" role="alert">
                {error}
              </p>
            )}
            <Button variant="ghost" onClick={onClose}>
              Cancel
            </Button>
            <Button variant="primary" disabled={!settings || saving} onClick={() => void save()}>
              Save and Close
            </Button>
          </footer>
        </RD.Content>
      </RD.Portal>
    </RD.Root>
  );
}
