// The problem report, from the main window's menu or from a stalled page's notice: the
// user says what happened; the report carries the debug logs (unless the user leaves them
// out) and the stalls this window saw. The dialog says what goes and shows the very text.
// Unlike feedback, its delivery is waited for: a report that did not arrive says so.
import { useEffect, useId, useState } from "react";
import { Button } from "./Button";
import { Dialog } from "./Dialog";
import { Name, plainName } from "./Name";
import { errorText } from "./Notice";
import { formatSize } from "./size";
import "./problemReport.css";

// The logs as the program gives them: this run's, and the one before while this run is young.
export interface ReportLogs {
  log: string;
  previous: string | null;
}

export interface ProblemReportDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  // Reads the logs that may go with the report, once each time the dialog opens.
  readLogs(): Promise<ReportLogs>;
  // The text that goes out for the user's words, with the logs or (null) without them.
  compose(text: string, logs: ReportLogs | null): string;
  // Sends that text; answers the reference the user can quote.
  send(message: string): Promise<string>;
  // What the report carries besides the logs (the stalled pages of this window), one line each.
  extras?: readonly string[];
  // The page the report starts from (a stalled page's host), put in the text to begin with.
  about?: string;
}

type Phase = { kind: "writing" } | { kind: "sending" } | { kind: "failed"; text: string } | { kind: "sent"; reference: string };

export const LOG_CHOICE_TEXT =
  "Send the debug log of this run and the one before, which lists the addresses of the pages you opened (without what follows a ? or #)";
export const LOG_CHOICE_HINT = "The run before goes only while this one is less than 20 minutes old.";

const sizeOf = (text: string) => formatSize(new TextEncoder().encode(text).length);

export function ProblemReportDialog({ open, onOpenChange, readLogs, compose, send: deliver, extras = [], about }: ProblemReportDialogProps) {
  const [text, setText] = useState("");
  const [phase, setPhase] = useState<Phase>({ kind: "writing" });
  const [withLogs, setWithLogs] = useState(true);
  const [seeing, setSeeing] = useState(false);
  const [logs, setLogs] = useState<Promise<ReportLogs> | null>(null);
  const [read, setRead] = useState<ReportLogs | null>(null);
  const textId = useId();
  const logsId = useId();

  useEffect(() => {
    if (!open) return;
    setText(about ? `${about} doesn't load. ` : "");
    setPhase({ kind: "writing" });
    setWithLogs(true);
    setSeeing(false);
    setRead(null);
    let live = true;
    const reading = readLogs();
    setLogs(reading);
    void reading.then((l) => live && setRead(l));
    return () => {
      live = false;
    };
    // One reading per opening: the logs the user sees are the logs that go.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, about]);

  const send = async () => {
    if (text.trim() === "" || phase.kind === "sending" || !logs) return;
    setPhase({ kind: "sending" });
    try {
      const message = compose(text, withLogs ? await logs : null);
      setPhase({ kind: "sent", reference: await deliver(message) });
    } catch (e) {
      setPhase({ kind: "failed", text: errorText(e).replace(/^Error: /, "") });
    }
  };

  const sent = phase.kind === "sent";
  const shown = read === null && withLogs ? null : compose(text, withLogs ? read : null);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      eyebrow="Something went wrong?"
      title="Report a problem"
      testId="problem-report-dialog"
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        document.getElementById(textId)?.focus();
      }}
      footer={
        sent ? (
          <Button variant="primary" onClick={() => onOpenChange(false)}>
            Done
          </Button>
        ) : (
          <>
            <Button variant="ghost" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button variant="primary" disabled={text.trim() === "" || phase.kind === "sending"} onClick={() => void send()}>
              {phase.kind === "sending" ? "Sending…" : "Send report"}
            </Button>
          </>
        )
      }
    >
      {sent ? (
        <div className="thanks" data-testid="problem-report-thanks">
          <p className="thanks-title">Thank you! We're on it.</p>
          <p className="muted">
            Reference: <span className="mono">{phase.reference}</span>
          </p>
        </div>
      ) : (
        <>
          <div className="field">
            <label className="field-label" htmlFor={textId}>
              What happened?
            </label>
            <textarea id={textId} className="input textarea" rows={5} placeholder="What you did, and what you saw" value={text} onChange={(e) => setText(e.target.value)} />
          </div>
          <label className="check problem-logs" htmlFor={logsId}>
            <input id={logsId} type="checkbox" checked={withLogs} onChange={(e) => setWithLogs(e.target.checked)} /> {LOG_CHOICE_TEXT}
          </label>
          <p className="muted problem-logs-hint">{withLogs ? LOG_CHOICE_HINT : extras.length > 0 ? "Only your words and the pages below go." : "Only your words go."}</p>
          {extras.length > 0 && (
            <div className="problem-stalls">
              <p className="muted">And the pages that stopped answering in this workspace:</p>
              <ul>
                {extras.map((line, i) => (
                  <li key={i} className="mono">
                    <Name text={line} />
                  </li>
                ))}
              </ul>
            </div>
          )}
          <Button size="sm" variant="ghost" className="problem-see" aria-expanded={seeing} onClick={() => setSeeing(!seeing)}>
            {seeing ? "Hide what is sent" : `See what is sent${shown === null ? "" : ` (${sizeOf(shown)})`}`}
          </Button>
          {seeing && (
            <pre className="problem-preview" tabIndex={0} aria-label="What is sent" data-testid="problem-preview">
              {shown === null ? "Reading the debug log…" : plainName(shown)}
            </pre>
          )}
          {phase.kind === "failed" && (
            <p role="alert" className="field-error">
              The report could not be sent: {phase.text}
            </p>
          )}
        </>
      )}
    </Dialog>
  );
}
