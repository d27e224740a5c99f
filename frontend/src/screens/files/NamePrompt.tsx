// The dialog that asks for a folder's or a file's name (a new folder, a rename).
import { useState } from "react";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";

export interface Prompt {
  title: string;
  action: string;
  value: string;
  run(name: string): Promise<unknown> | undefined;
}

export function NamePrompt({ prompt, onClose, onSubmit }: { prompt: Prompt; onClose(): void; onSubmit(name: string): void }) {
  const [value, setValue] = useState(prompt.value);
  const name = value.trim();
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={prompt.title}
      size="sm"
      testId="files-prompt"
      onOpenAutoFocus={(e) => e.preventDefault()}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" disabled={name === ""} onClick={() => onSubmit(name)}>
            {prompt.action}
          </Button>
        </>
      }
    >
      <label className="files-field">
        <span>Name</span>
        <input
          ref={(el) => {
            if (el && document.activeElement !== el) {
              el.focus();
              el.select();
            }
          }}
          placeholder="e.g. Client Deliverables"
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && name !== "") onSubmit(name);
          }}
        />
      </label>
    </Dialog>
  );
}
