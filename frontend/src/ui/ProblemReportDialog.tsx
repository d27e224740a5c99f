// The problem report, from the main window's menu or from a stalled page's notice: the
// user says what happened; the report carries the debug logs and the stalls this window saw.
// Unlike feedback, its delivery is waited for: a report that did not arrive says so.
import { useEffect, useId, useState } from "react";
import { Button } from "./Button";
import { Dialog } from "./Dialog";
import { errorText } from "./Notice";
import { Name } from "./Name";

export interface ProblemReportDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  // Sends the report with the user's words; answers the reference the user can quote.
  send(text: string): Promise<string>;
  // What the report carries besides the logs (the stalled pages of this window), one line each.
  extras?: readonly string[];
  // The page the report starts from (a stalled page's host), put in the text to begin with.
  about?: string;
}

type Phase = { kind: "writing" } | { kind: "sending" } | { kind: "failed"; text: string } | { kind: "sent"; reference: string };

export function ProblemReportDialog({ open, onOpenChange, send: deliver, extras = [], about }: ProblemReportDialogProps) {
  const [text, setText] = useState("");
  const [phase, setPhase] = useState<Phase>({ kind: "writing" });
  const textId = useId();

  useEffect(() => {
    if (!open) return;
    setText(about ? `${about} doesn't load. ` : "");
    setPhase({ kind: "writing" });
  }, [open, about]);

  const send = () => {
    if (text.trim() === "" || phase.kind === "sending") return;
    setPhase({ kind: "sending" });
    deliver(text).then(
      (reference) => setPhase({ kind: "sent", reference }),
      (e) => setPhase({ kind: "failed", text: errorText(e).replace(/^Error: /, "") }),
    );
  };

  const sent = phase.kind === "sent";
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
            <Button variant="primary" disabled={text.trim() === "" || phase.kind === "sending"} onClick={send}>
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
          <p className="muted">
            The report includes Zorvane's debug log of this session, and of the one before when Zorvane started in the last 20 minutes.
          </p>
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
