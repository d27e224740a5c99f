// Pieces the Kept changes lists draw alike: a record named with its workspace, and the
// question before a held change is discarded.
import type { ReactNode } from "react";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Name } from "../../ui/Name";

// "Carol Ray in Acme"; a workspace itself, or a record of none, by its label alone.
export function RecordIn({ record }: { record: { label: string; collection: string; workspaceName: string | null } }) {
  return (
    <>
      <Name text={record.label} />
      {record.workspaceName !== null && record.collection !== "workspaces" && (
        <>
          {" in "}
          <Name text={record.workspaceName} />
        </>
      )}
    </>
  );
}

// The question before a held change goes: open while one is asked about, its text what goes.
export function DiscardHeldDialog<T>({
  held,
  busy,
  onCancel,
  onDiscard,
  testId,
  children,
}: {
  held: T | null;
  busy: boolean;
  onCancel(): void;
  onDiscard(): void;
  testId: string;
  children(held: T): ReactNode;
}) {
  return (
    <ConfirmDialog
      open={held !== null}
      onOpenChange={(o) => !o && onCancel()}
      title="Discard this change?"
      confirmLabel="Discard"
      busyLabel="Discarding…"
      busy={busy}
      confirmVariant="danger"
      onConfirm={onDiscard}
      testId={testId}
    >
      {held !== null && <p>{children(held)}</p>}
    </ConfirmDialog>
  );
}
