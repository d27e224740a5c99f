import { useEffect, useId, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { FEEDBACK_KINDS, feedbackArgs, feedbackReference, type FeedbackKind } from "./feedback";

export interface FeedbackDialogProps {
  be: Backend;
  open: boolean;
  onOpenChange(open: boolean): void;
}

export function FeedbackDialog({ be, open, onOpenChange }: FeedbackDialogProps) {
  const [kind, setKind] = useState<FeedbackKind>("feature");
  const [text, setText] = useState("");
  const [reference, setReference] = useState<string | null>(null);
  const textId = useId();

  useEffect(() => {
    if (!open) return;
    setKind("feature");
    setText("");
    setReference(null);
  }, [open]);

  // The thank-you shows at once; the delivery is not waited for and its failure is not shown.
  const send = () => {
    if (text.trim() === "") return;
    const ref = feedbackReference();
    setReference(ref);
    void be.invoke("send_feedback", feedbackArgs(kind, text, ref)).catch(() => {});
  };

  const k = FEEDBACK_KINDS[kind];
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      eyebrow="We're listening"
      title="Send feedback"
      testId="feedback-dialog"
      footer={
        reference === null ? (
          <>
            <Button variant="ghost" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button variant="primary" disabled={text.trim() === ""} onClick={send}>
              Send feedback
            </Button>
          </>
        ) : (
          <Button variant="primary" onClick={() => onOpenChange(false)}>
            Done
          </Button>
        )
      }
    >
      {reference === null ? (
        <>
          <p>Love something? Missing something? Tell us what would make Zorvane work better for you - it goes straight to the team.</p>
          <div className="segmented feedback-kinds" role="radiogroup" aria-label="Kind">
            {(Object.keys(FEEDBACK_KINDS) as FeedbackKind[]).map((key) => (
              <button key={key} type="button" role="radio" aria-checked={kind === key} className={kind === key ? "is-on" : ""} onClick={() => setKind(key)}>
                {FEEDBACK_KINDS[key].option}
              </button>
            ))}
          </div>
          <div className="field">
            <label className="field-label" htmlFor={textId}>
              {k.label}
            </label>
            <textarea id={textId} className="input textarea" rows={5} placeholder={k.placeholder} value={text} onChange={(e) => setText(e.target.value)} />
          </div>
        </>
      ) : (
        <div className="thanks" data-testid="feedback-thanks">
          <p className="thanks-title">Thank you! We're on it.</p>
          <p className="muted">
            Reference: <span className="mono">{reference}</span>
          </p>
        </div>
      )}
    </Dialog>
  );
}
