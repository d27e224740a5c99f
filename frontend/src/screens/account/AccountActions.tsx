import * as DM from "@radix-ui/react-dropdown-menu";
import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Menu, type MenuItem } from "../../ui/Menu";
import { canSync, SYNC_RESULT_MS, SYNCING_TEXT, syncNow } from "../../model/session/sync";
import { OFFLINE_TEXT } from "../../ui/offline";
import { useOffline } from "../../ui/OfflineMark";
import { TeamInvitationsSection, type TeamInvites } from "./TeamInvitations";
import type { ProgramAlert } from "../../model/alerts/programAlerts";
import { badgeCount, noticeDate, opensSettings, type Notice } from "./notices";
import { Name } from "../../ui/Name";

function BellIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M8 2a4 4 0 0 0-4 4v2.6L2.8 11h10.4L12 8.6V6a4 4 0 0 0-4-4zM6.5 12.5a1.5 1.5 0 0 0 3 0" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" />
    </svg>
  );
}

function PersonIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <circle cx="8" cy="5.5" r="2.8" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path d="M2.5 14c.6-2.8 2.8-4.3 5.5-4.3s4.9 1.5 5.5 4.3" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
    </svg>
  );
}

export interface AlertsBellProps {
  notices: Notice[];
  onDismiss(id: string): void;
  onOpenSettings(): void;
  // The invitations to join teams, once the backend answers for them.
  teamInvites?: TeamInvites;
  // Alerts the desktop could not show, kept here until seen.
  programAlerts?: ProgramAlert[];
  onAlertSeen?(id: number): void;
}

// The Alerts bell: a count of what waits, and the list of notices.
export function AlertsBell({ notices, onDismiss, onOpenSettings, teamInvites, programAlerts = [], onAlertSeen }: AlertsBellProps) {
  const invites = teamInvites?.available ? teamInvites : null;
  const badge = badgeCount(invites?.invites.length ?? 0, 0, notices.length + programAlerts.length);
  const teamItems = invites !== null && (invites.invites.length > 0 || invites.error !== null);
  return (
    <DM.Root modal={false}>
      <DM.Trigger asChild>
        <button type="button" className="icon-btn titlebar-action" title="Alerts" aria-label="Alerts">
          <BellIcon />
          {badge !== null && (
            <span className="alert-badge" data-testid="alerts-badge">
              {badge}
            </span>
          )}
        </button>
      </DM.Trigger>
      <DM.Portal>
        <DM.Content className="menu alerts" align="end" sideOffset={4} collisionPadding={8}>
          {invites !== null && (teamItems || notices.length > 0) && <TeamInvitationsSection state={invites} otherItems={notices.length > 0} />}
          {programAlerts.length > 0 && (
            <section aria-label="Alerts">
              <DM.Label className="menu-label">Alerts</DM.Label>
              {[...programAlerts].reverse().map((a) => (
                <div key={a.id} className="alert-row" data-testid="program-alert-row">
                  <div className="alert-text">
                    <strong><Name text={a.title} /></strong>
                    {a.body && <span><Name text={a.body} /></span>}
                  </div>
                  <button type="button" className="icon-btn" title="Dismiss" aria-label="Dismiss" onClick={() => onAlertSeen?.(a.id)}>
                    ×
                  </button>
                </div>
              ))}
            </section>
          )}
          {notices.length === 0 ? (
            !teamItems && programAlerts.length === 0 && <p className="alerts-empty">Nothing needs your attention.</p>
          ) : (
            <section aria-label="Notices">
              <DM.Label className="menu-label">Notices</DM.Label>
              {notices.map((n) => (
                <div key={n.id} className="alert-row" data-testid="notice-row">
                  <div className="alert-text">
                    <Name text={String(n.body ?? "")} />
                    <span className="alert-date">{noticeDate(n.createdAt)}</span>
                  </div>
                  {opensSettings(n.kind) && (
                    <DM.Item className="btn btn-secondary btn-sm" onSelect={onOpenSettings}>
                      Open Settings
                    </DM.Item>
                  )}
                  <button type="button" className="icon-btn" title="Dismiss" aria-label="Dismiss" onClick={() => onDismiss(n.id)}>
                    ×
                  </button>
                </div>
              ))}
            </section>
          )}
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}

export interface AccountMenuProps {
  be: Backend;
  email: string;
  onSettings(): void;
  onFeedback(): void;
  // The debug log's copy and the problem report; absent, their entries are left out.
  onCopyLog?(): void;
  onReportProblem?(): void;
  onBookingPages(): void;
  onSignOut(): void;
  // Entries below "Sign out" (the update entry); the owner may hold the menu's open state.
  after?: MenuItem[];
  open?: boolean;
  onOpenChange?(open: boolean): void;
}

// The account menu; entries whose commands the backend lacks are left out.
export function AccountMenu({ be, email, onSettings, onFeedback, onCopyLog, onReportProblem, onBookingPages, onSignOut, after, open: given, onOpenChange }: AccountMenuProps) {
  const [own, setOwn] = useState(false);
  const open = given ?? own;
  const setOpen = (o: boolean) => {
    setOwn(o);
    onOpenChange?.(o);
  };
  // "Sync now" shows its progress and outcome in place of its label, then the menu closes.
  const [syncText, setSyncText] = useState<string | null>(null);
  const offline = useOffline();
  const closing = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closing.current), []);
  const startSync = () => {
    if (syncText !== null) return;
    setSyncText(SYNCING_TEXT);
    void syncNow(be).then((text) => {
      setSyncText(text);
      closing.current = setTimeout(() => {
        setSyncText(null);
        setOpen(false);
      }, SYNC_RESULT_MS);
    });
  };
  const items: MenuItem[] = [{ label: "Settings", onSelect: onSettings }];
  if (canSync(be)) items.push({ label: syncText ?? (offline ? `Sync now - ${OFFLINE_TEXT}` : "Sync now"), keepOpen: true, onSelect: startSync });
  if (be.has("send_feedback")) items.push({ label: "Feedback / Feature Request", onSelect: onFeedback });
  if (onReportProblem && be.has("send_feedback") && be.has("debug_dump")) items.push({ label: "Report a problem", onSelect: onReportProblem });
  if (onCopyLog && be.has("debug_dump")) items.push({ label: "Copy debug log", onSelect: onCopyLog });
  if (be.has("booking_widgets_list")) items.push({ label: "Booking pages", onSelect: onBookingPages });
  if (be.has("sync_sign_out")) items.push({ label: "Sign out", onSelect: onSignOut });
  if (after) items.push(...after);
  return (
    <Menu
      label={<Name text={email} />}
      items={items}
      open={open}
      onOpenChange={(o) => setOpen(o || syncText !== null)}
      trigger={
        <button type="button" className="icon-btn titlebar-action" title="Account" aria-label="Account">
          <PersonIcon />
        </button>
      }
    />
  );
}
