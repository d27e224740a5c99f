import * as RD from "@radix-ui/react-dialog";
import type { ReactNode } from "react";
import { useHideHints } from "./hints";
import { plainNode } from "./Name";

export interface DialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: ReactNode;
  // A small heading above the title, naming what kind of thing the dialog is about.
  eyebrow?: ReactNode;
  children: ReactNode;
  footer?: ReactNode;
  size?: "sm" | "md" | "lg";
  testId?: string;
  // Focus the first field instead of the close button.
  onOpenAutoFocus?: (e: Event) => void;
  // A part of the dialog that answers Escape itself (an open menu, an inline input) keeps it.
  onEscapeKeyDown?: (e: KeyboardEvent) => void;
  // The side of the window it keeps to, leaving the other half (what it is about) in sight;
  // centred when absent.
  side?: "left" | "right";
}

export function Dialog({ open, onOpenChange, title, eyebrow, children, footer, size = "md", testId, onOpenAutoFocus, onEscapeKeyDown, side }: DialogProps) {
  useHideHints(open);
  return (
    <RD.Root open={open} onOpenChange={onOpenChange}>
      <RD.Portal>
        <RD.Overlay className="overlay" />
        <RD.Content className={`dialog dialog-${size}${side ? ` dialog-side-${side}` : ""}`} aria-describedby={undefined} data-testid={testId} onOpenAutoFocus={onOpenAutoFocus} onEscapeKeyDown={onEscapeKeyDown}>
          <header className="dialog-header">
            <div>
              {eyebrow && <p className="dialog-eyebrow">{plainNode(eyebrow)}</p>}
              <RD.Title className="dialog-title">{plainNode(title)}</RD.Title>
            </div>
            <RD.Close className="icon-btn dialog-close" title="Close" aria-label="Close">
              <CrossIcon />
            </RD.Close>
          </header>
          <div className="dialog-body">{children}</div>
          {footer && <footer className="dialog-footer">{footer}</footer>}
        </RD.Content>
      </RD.Portal>
    </RD.Root>
  );
}

export function CrossIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
      <path d="M3 3l8 8M11 3l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}
