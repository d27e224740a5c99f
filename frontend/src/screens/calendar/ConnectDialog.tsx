// A workspace calendar's link to Google or Outlook: the chip in the toolbar with its menu,
// the notices, the connect dialog and its three questions.
import { useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Dialog } from "../../ui/Dialog";
import { Menu, type MenuItem } from "../../ui/Menu";
import { chipProvider, dialogContent, dialogTitle, disconnectQuestion, previousOwnerQuestion, switchQuestion } from "../../model/extcal/extcal";
import type { ExtcalLink } from "./extcal";
import { VaultUnlockDialog } from "./parts";
import "./calendar.css";
import { Name, plainName } from "../../ui/Name";

function ClockIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 2" />
    </svg>
  );
}

function RefreshIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" style={{ verticalAlign: "-2px" }}>
      <path d="M20 11a8 8 0 1 0-2.3 5.7" />
      <path d="M20 4v7h-7" />
    </svg>
  );
}

export function LinkChip({ link }: { link: ExtcalLink }) {
  const s = link.status;
  if (!s) return null;
  if (s.status === "connected") {
    const items: MenuItem[] = [];
    if (link.has("extcal_sync_now")) items.push({ label: "Sync now", icon: <RefreshIcon />, onSelect: () => void link.syncNow() });
    items.push(
      s.blocksTime
        ? {
            label: "For information only",
            title: "Stop these events taking up your availability - useful for a calendar you only need to keep an eye on",
            onSelect: () => void link.toggleBlocking(),
          }
        : { label: "Blocks my time", title: "Treat these events as your own commitments again", onSelect: () => void link.toggleBlocking() },
      { label: "Change calendar", onSelect: () => void link.changeCalendar() },
      { label: "Disconnect", danger: true, onSelect: () => void link.disconnect() },
    );
    return (
      <Menu
        label={link.report ? plainName(link.report) : undefined}
        items={items}
        trigger={
          <button type="button" className="extcal-chip is-connected" data-testid="extcal-chip">
            <ClockIcon /> {chipProvider(s.provider)} · <Name text={s.calendarName ?? ""} />
            {s.accountEmail && (
              <span className="extcal-account">
                {" · "}
                <Name text={s.accountEmail} />
              </span>
            )}
          </button>
        }
      />
    );
  }
  if (s.status === "needs_reauth") {
    return (
      <Button size="sm" variant="danger" data-testid="extcal-reconnect" onClick={() => void link.reconnect()}>
        <ClockIcon /> Reconnect
      </Button>
    );
  }
  return (
    <Button size="sm" data-testid="extcal-connect" title="Connect calendar" aria-label="Connect calendar" onClick={link.openDialog}>
      <ClockIcon /> Connect calendar
    </Button>
  );
}

export function LinkNotices({ link, be }: { link: ExtcalLink; be?: Backend }) {
  const [unlocking, setUnlocking] = useState(false);
  const s = link.status;
  if (!s) return null;
  return (
    <>
      {s.readOnlyRefused !== null && (
        <p className="extcal-notice" data-testid="extcal-readonly">
          {chipProvider(s.provider)} says this calendar is read-only for your account. Entries made in Zorvane stay in Zorvane - pick one you can
          edit with Change calendar.
        </p>
      )}
      {s.roamingPending && (
        <p className="extcal-notice" data-testid="extcal-waiting">
          Calendar connection waiting.
          {link.has("vault_unlock") && (
            <>
              {" "}
              <Button onClick={() => setUnlocking(true)}>Unlock vault</Button>
            </>
          )}
        </p>
      )}
      {unlocking && <VaultUnlockDialog open be={be} onClose={() => setUnlocking(false)} onUnlocked={() => void link.reload()} />}
      {!s.provider && !s.roamingPending && s.firstPullInFlight && (
        <p className="extcal-notice" data-testid="extcal-syncing">
          Your account is still syncing.
        </p>
      )}
      {link.stage === "syncing" && !link.open && (
        <p className="extcal-notice" role="status" data-testid="extcal-sync-running">
          Syncing...
        </p>
      )}
      {link.report && <p className="extcal-notice" role="status">{plainName(link.report)}</p>}
    </>
  );
}

// No web browser took the sign-in address: it is shown to be opened in one by hand, and the
// sign-in goes on by itself once that is done.
function SigninAddress({ link, address }: { link: ExtcalLink; address: string }) {
  const [copied, setCopied] = useState<string | null>(null);
  const copy = async () => {
    try {
      await link.copyAddress();
      setCopied("Copied.");
    } catch (e) {
      setCopied(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <div className="extcal-wait" data-testid="extcal-signin-address">
      <p>
        <span className="spinner" aria-hidden="true" /> Waiting for you to sign in…
      </p>
      <p>No web browser opened the sign-in page. Open this address in a web browser to sign in - this updates by itself.</p>
      <div className="extcal-address">
        <input type="text" readOnly value={address} aria-label="Sign-in address" onFocus={(e) => e.currentTarget.select()} />
        <Button onClick={() => void copy()}>Copy</Button>
      </div>
      {copied && <p role="status">{copied}</p>}
      <Button onClick={() => void link.startAgain()}>Start again</Button>
    </div>
  );
}

export function ConnectDialog({ link }: { link: ExtcalLink }) {
  const content = dialogContent({ calendars: link.calendars, stage: link.stage, starting: link.starting });
  const anyReadOnly = (link.calendars ?? []).some((c) => c.readOnly);
  const confirm = link.confirm;
  return (
    <>
      <Dialog
        open={link.open}
        onOpenChange={(o) => !o && link.close()}
        title={dialogTitle(link.status?.status ?? null)}
        testId="extcal-dialog"
        footer={<Button onClick={link.close}>Close</Button>}
      >
        {content === "list" && (
          <div className="extcal-list">
            <p>Choose which calendar syncs with this workspace.</p>
            <ul>
              {(link.calendars ?? []).map((c) => (
                <li key={c.id}>
                  <button type="button" className="extcal-row" onClick={() => void link.pick(c)}>
                    <Name text={c.name} />
                    {c.id === link.status?.calendarId && <span className="extcal-badge">current</span>}
                    {c.readOnly && (
                      <span className="extcal-badge" title="You can only read this calendar. Zorvane shows its events but cannot add entries made here to it.">
                        read-only
                      </span>
                    )}
                    {c.primary && <span className="extcal-badge">primary</span>}
                  </button>
                </li>
              ))}
            </ul>
            {anyReadOnly && <p className="extcal-hint">read-only: you can see that calendar but not add to it. Entries made in Zorvane would stay in Zorvane.</p>}
          </div>
        )}
        {content === "loading" && (
          <p className="extcal-wait">
            <span className="spinner" aria-hidden="true" /> Loading your calendars…
          </p>
        )}
        {content === "waiting" && !link.address && (
          <div className="extcal-wait">
            <p>
              <span className="spinner" aria-hidden="true" /> Waiting for the sign-in window…
            </p>
            <p>Finish signing in in the window that opened - this updates by itself.</p>
            {link.stage === "browser" && <Button onClick={() => void link.startAgain()}>Sign-in window closed? Start again</Button>}
          </div>
        )}
        {content === "waiting" && link.address && <SigninAddress link={link} address={link.address} />}
        {content === "choose" && (
          <div className="extcal-choose">
            <p>
              Events appear here, and entries you make in Zorvane are added to the calendar. When you change an event that came from it, Zorvane asks
              before updating it for everyone.
            </p>
            <Button onClick={() => void link.start("google")}>Google Calendar</Button> <Button onClick={() => void link.start("ms")}>Outlook</Button>
          </div>
        )}
        {link.error && (
          <p className="extcal-error" role="alert">
            {link.error}
          </p>
        )}
      </Dialog>
      {confirm?.kind === "switch" && (
        <ConfirmDialog
          open
          onOpenChange={(o) => !o && link.dismissConfirm()}
          title={switchQuestion(confirm.calendar.name, link.status?.calendarName ?? null).title}
          cancelLabel="Pick another"
          confirmLabel="Switch calendar"
          onConfirm={() => void link.pick(confirm.calendar, "switch")}
        >
          {plainName(switchQuestion(confirm.calendar.name, link.status?.calendarName ?? null).text)}
        </ConfirmDialog>
      )}
      {confirm?.kind === "owner" && (
        <ConfirmDialog
          open
          onOpenChange={(o) => !o && link.dismissConfirm()}
          title={previousOwnerQuestion(confirm.calendar.name, confirm.owner).title}
          cancelLabel="Pick another"
          confirmLabel="Connect it anyway"
          onConfirm={() => void link.pick(confirm.calendar, "owner")}
        >
          {plainName(previousOwnerQuestion(confirm.calendar.name, confirm.owner).text)}
        </ConfirmDialog>
      )}
      {confirm?.kind === "disconnect" && (
        <ConfirmDialog
          open
          onOpenChange={(o) => !o && link.dismissConfirm()}
          title={disconnectQuestion(link.status?.provider ?? null, link.status?.importedCount ?? 0, link.status?.calendarName ?? null).title}
          confirmLabel="Disconnect"
          confirmVariant="danger"
          testId="extcal-disconnect"
          onConfirm={() => void link.confirmDisconnect()}
        >
          {plainName(disconnectQuestion(link.status?.provider ?? null, link.status?.importedCount ?? 0, link.status?.calendarName ?? null).text)}
        </ConfirmDialog>
      )}
      {confirm?.kind === "availability" && (
        <Dialog open onOpenChange={() => {}} title="How should these events affect your availability?" testId="extcal-availability">
          <p>
            <strong>
              <Name text={confirm.calendarName} />
            </strong>
          </p>
          <p>
            Should the imported items mark you as busy, or are they for your information only? This will be the default behaviour, but you can change
            individual items as required.
          </p>
          <button type="button" className="extcal-choice" onClick={() => void link.answerAvailability(true)}>
            <strong>They're my commitments</strong>
            <span>Mark me as busy - nobody can book over them.</span>
          </button>
          <button type="button" className="extcal-choice" onClick={() => void link.answerAvailability(false)}>
            <strong>For information only</strong>
            <span>Show them, but leave me free to be booked - for a calendar you just keep an eye on.</span>
          </button>
        </Dialog>
      )}
    </>
  );
}
