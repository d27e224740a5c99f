import type { Workspace } from "../../bridge/types";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import { nestTexts } from "./nest";
import { Name, plainName } from "../../ui/Name";

export interface NestDialogProps {
  request: { dragged: Workspace; target: Workspace } | null;
  draggedMembers: number | undefined;
  onCancel(): void;
  onNest(dragged: Workspace, target: Workspace): void;
}

export function NestDialog({ request, draggedMembers, onCancel, onNest }: NestDialogProps) {
  if (!request) return null;
  const { dragged, target } = request;
  const t = nestTexts(dragged.name, target.name, draggedMembers);
  return (
    <ConfirmDialog
      open
      size="md"
      onOpenChange={(o) => !o && onCancel()}
      eyebrow="Sub-workspace"
      title="Nest this workspace?"
      confirmLabel="Nest it"
      onConfirm={() => onNest(dragged, target)}
      testId="nest-dialog"
    >
      <div className="nest-pair">
        <div className="nest-row">
          <WorkspaceBadge name={target.name} colour={target.colour} logo={target.logo} size={36} />
          <div>
            <Name className="nest-name" text={target.name} />
            <div className="muted small">Parent workspace</div>
          </div>
        </div>
        <div className="nest-row nest-child">
          <WorkspaceBadge name={dragged.name} colour={dragged.colour} logo={dragged.logo} size={32} />
          <div>
            <Name className="nest-name" text={dragged.name} />
            <div className="muted small">Becomes a sub-workspace</div>
          </div>
        </div>
      </div>
      <p>{plainName(t.question)}</p>
      {t.team && <p>{plainName(t.team)}</p>}
      <p className="muted small">
        {plainName(t.hint[0])} <strong>{t.hint[1]}</strong>
      </p>
    </ConfirmDialog>
  );
}
