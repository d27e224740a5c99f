import type { Workspace } from "../../bridge/types";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import { nestTexts } from "./nest";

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
            <div className="nest-name">{target.name}</div>
            <div className="muted small">Parent workspace</div>
          </div>
        </div>
        <div className="nest-row nest-child">
          <WorkspaceBadge name={dragged.name} colour={dragged.colour} logo={dragged.logo} size={32} />
          <div>
            <div className="nest-name">{dragged.name}</div>
            <div className="muted small">Becomes a sub-workspace</div>
          </div>
        </div>
      </div>
      <p>{t.question}</p>
      {t.team && <p>{t.team}</p>}
      <p className="muted small">
        {t.hint[0]} <strong>{t.hint[1]}</strong>
      </p>
    </ConfirmDialog>
  );
}
