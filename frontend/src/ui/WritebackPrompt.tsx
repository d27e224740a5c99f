import * as AD from "@radix-ui/react-alert-dialog";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "./Button";
import { plainName } from "./Name";

export type PromptAnswer = "yes" | "no" | "cancel";

export interface WritebackPromptProps {
  title: string;
  text: string;
  // Deletes: a Cancel at the left that keeps the entry.
  cancellable: boolean;
  onAnswer(answer: PromptAnswer, remember: boolean): void;
}

// Whether a change made here also goes to the user's Google or Outlook calendar. No has
// the focus; Escape and a click beside the dialog cancel; Enter says No unless Yes or Cancel
// has the focus. The first answer counts.
export function WritebackPrompt({ title, text, cancellable, onAnswer }: WritebackPromptProps) {
  const [remember, setRemember] = useState(false);
  const answered = useRef(false);
  const no = useRef<HTMLButtonElement>(null);
  const answer = (a: PromptAnswer) => {
    if (answered.current) return;
    answered.current = true;
    onAnswer(a, remember);
  };
  useEffect(() => {
    answered.current = false;
  }, [title, text]);
  const onKeyDown = (ev: KeyboardEvent) => {
    if (ev.key !== "Enter") return;
    const t = ev.target as HTMLElement;
    if (t.dataset.answer === "yes" || t.dataset.answer === "cancel") return;
    ev.preventDefault();
    answer("no");
  };
  return (
    <AD.Root open>
      <AD.Portal>
        <AD.Overlay className="overlay" data-testid="writeback-backdrop" onClick={() => answer("cancel")} />
        <AD.Content
          className="dialog dialog-sm writeback-prompt"
          onEscapeKeyDown={(ev) => {
            ev.preventDefault();
            answer("cancel");
          }}
          onOpenAutoFocus={(ev) => {
            ev.preventDefault();
            no.current?.focus();
          }}
          onKeyDown={onKeyDown}
        >
          <header className="dialog-header">
            <AD.Title className="dialog-title">{plainName(title)}</AD.Title>
          </header>
          <div className="dialog-body">
            <AD.Description>{plainName(text)}</AD.Description>
            <label className="writeback-remember">
              <input type="checkbox" checked={remember} onChange={(ev) => setRemember(ev.target.checked)} />{" "}
              Remember this and don't show again <span className="muted">(for this Workspace only)</span>
            </label>
          </div>
          <footer className="dialog-footer">
            {cancellable && (
              <Button variant="ghost" data-answer="cancel" style={{ marginRight: "auto" }} onClick={() => answer("cancel")}>
                Cancel
              </Button>
            )}
            <Button variant="ghost" data-answer="yes" onClick={() => answer("yes")}>
              Yes
            </Button>
            <Button ref={no} variant="primary" data-answer="no" onClick={() => answer("no")}>
              No
            </Button>
          </footer>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}
