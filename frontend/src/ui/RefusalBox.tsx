import * as AD from "@radix-ui/react-alert-dialog";
import type { ReactNode } from "react";
import { Button } from "./Button";
import { plainNode } from "./Name";

export interface RefusalBoxProps {
  // The text shown, or null when the box is closed.
  text: ReactNode | null;
  title?: ReactNode;
  onClose(): void;
}

// A small box that tells the user why something was not done, with one "OK".
export function RefusalBox({ text, title, onClose }: RefusalBoxProps) {
  return (
    <AD.Root open={text !== null} onOpenChange={(o) => !o && onClose()}>
      <AD.Portal>
        <AD.Overlay className="overlay" />
        <AD.Content className="dialog dialog-xs refusal" data-testid="refusal" aria-describedby={undefined}>
          {title ? (
            <AD.Title className="dialog-title">{plainNode(title)}</AD.Title>
          ) : (
            <AD.Title className="visually-hidden">Not possible</AD.Title>
          )}
          <AD.Description className="refusal-text">{plainNode(text)}</AD.Description>
          <footer className="dialog-footer">
            <AD.Action asChild>
              <Button variant="primary">OK</Button>
            </AD.Action>
          </footer>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}
