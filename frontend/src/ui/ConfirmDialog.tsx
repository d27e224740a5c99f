import * as AD from "@radix-ui/react-alert-dialog";
import type { ReactNode } from "react";
import { Button, type ButtonVariant } from "./Button";
import { plainNode } from "./Name";

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: ReactNode;
  eyebrow?: ReactNode;
  children?: ReactNode;
  // Extra buttons between "Cancel" and the confirming button.
  extraActions?: ReactNode;
  confirmLabel: ReactNode;
  busyLabel?: ReactNode;
  busy?: boolean;
  confirmDisabled?: boolean;
  confirmVariant?: ButtonVariant;
  // Absent: there is no confirming button, only "Cancel" and the extra actions.
  onConfirm?: () => void;
  cancelLabel?: string;
  size?: "sm" | "md";
  testId?: string;
}

// A question the user must answer before a change is made. It stays open while the
// change runs, so the caller closes it when the work is done.
export function ConfirmDialog(props: ConfirmDialogProps) {
  const {
    open, onOpenChange, title, eyebrow, children, extraActions, confirmLabel, busyLabel, busy = false,
    confirmDisabled = false, confirmVariant = "primary", onConfirm, cancelLabel = "Cancel", size = "sm", testId,
  } = props;
  return (
    <AD.Root open={open} onOpenChange={(o) => (busy && !o ? undefined : onOpenChange(o))}>
      <AD.Portal>
        <AD.Overlay className="overlay" />
        <AD.Content className={`dialog dialog-${size}`} data-testid={testId} aria-describedby={undefined}>
          <header className="dialog-header">
            <div>
              {eyebrow && <p className="dialog-eyebrow">{plainNode(eyebrow)}</p>}
              <AD.Title className="dialog-title">{plainNode(title)}</AD.Title>
            </div>
          </header>
          {children && <div className="dialog-body">{children}</div>}
          <footer className="dialog-footer">
            <AD.Cancel asChild>
              <Button variant="ghost">{cancelLabel}</Button>
            </AD.Cancel>
            {extraActions}
            {onConfirm && (
              <Button variant={confirmVariant} disabled={busy || confirmDisabled} onClick={onConfirm}>
                {plainNode(busy && busyLabel ? busyLabel : confirmLabel)}
              </Button>
            )}
          </footer>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}
