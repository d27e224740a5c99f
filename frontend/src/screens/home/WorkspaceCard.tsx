import type { CSSProperties, MouseEvent, PointerEvent } from "react";
import type { Workspace } from "../../bridge/types";
import type { OpenAhead } from "../../model/workspaces/openAhead";
import { IconButton } from "../../ui/Button";
import { Menu, type MenuItem } from "../../ui/Menu";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import type { ReactNode } from "react";
import { MoreIcon, SpeakerIcon, StarIcon } from "../../ui/homeIcons";
import { Name, plainName } from "../../ui/Name";

export interface WorkspaceCardProps {
  ws: Workspace;
  subs: readonly Workspace[];
  starred: boolean;
  minHeight: number;
  archived: boolean;
  // A tab of the workspace (or of one nested in it) plays sound.
  audible: boolean;
  // The time recorded today (drawn by the home screen, which keeps it up to date).
  time?: ReactNode;
  // Camera and microphone, and mail marks (drawn by the home screen).
  marks?: ReactNode;
  panel?: ReactNode;
  // The team button, when the card has one.
  team?: ReactNode;
  // Null when the card cannot be opened.
  onOpen: (() => void) | null;
  // The workspace may open in a moment (model/workspaces/openAhead).
  ahead?: OpenAhead;
  onToggleStar(): void;
  onRestore(): void;
  menu: MenuItem[];
  drag: { dragged: boolean; dx: number; dy: number; nestTarget: boolean; enabled: boolean };
  cardRef(el: HTMLElement | null): void;
  onPointerDown(e: PointerEvent<HTMLElement>): void;
  onClickCard(e: MouseEvent<HTMLElement>): boolean;
}

export function WorkspaceCard(p: WorkspaceCardProps) {
  const { ws, drag } = p;
  const style = {
    "--card-colour": ws.colour || "#534AB7",
    minHeight: p.minHeight,
    transform: drag.dragged ? `translate(${drag.dx}px, ${drag.dy}px)` : undefined,
  } as CSSProperties;
  const cls = [
    "ws-card",
    drag.dragged ? "is-dragged" : "",
    drag.nestTarget ? "is-nest-target" : "",
    p.onOpen ? "is-openable" : "",
    drag.enabled ? "is-draggable" : "",
  ]
    .filter(Boolean)
    .join(" ");
  return (
    <article
      ref={p.cardRef}
      className={cls}
      style={style}
      data-testid="workspace-card"
      data-workspace-id={ws.id}
      aria-label={plainName(ws.name)}
      onPointerDown={p.onPointerDown}
      onPointerEnter={p.onOpen && p.ahead ? () => p.ahead?.enter(ws.id) : undefined}
      onPointerLeave={p.onOpen && p.ahead ? () => p.ahead?.leave(ws.id) : undefined}
      onClick={(e) => {
        if (p.onClickCard(e)) p.onOpen?.();
      }}
    >
      <div className="ws-card-cover">
        <WorkspaceBadge name={ws.name} colour={ws.colour} logo={ws.logo} size={64} />
      </div>
      <div className="ws-card-body">
        <h3 className="ws-card-name">
          {p.onOpen ? (
            <button
              type="button"
              className="ws-card-open"
              data-card-open
              onClick={(e) => e.preventDefault()}
              onFocus={p.ahead ? () => p.ahead?.focus(ws.id) : undefined}
            >
              <Name text={ws.name} />
            </button>
          ) : (
            <Name text={ws.name} />
          )}
        </h3>
        {p.subs.length > 0 && (
          <ul className="ws-card-subs" aria-label="Sub-workspaces">
            {p.subs.map((s) => (
              <li key={s.id} className="chip" data-testid="sub-workspace">
                <span className="chip-dot" style={{ background: s.colour }} />
                <Name text={s.name} />
              </li>
            ))}
          </ul>
        )}
        {p.panel}
        <div className="ws-card-foot">
          <span className="ws-card-time" data-picture-blank>{p.time}</span>
          {p.marks}
          {p.team}
          {p.audible && (
            <span className="ws-card-audio" data-no-picture role="img" aria-label="Playing audio" title="Playing audio" data-testid="card-audio">
              <SpeakerIcon />
            </span>
          )}
          {p.archived ? (
            <button type="button" className="btn btn-secondary btn-sm" onClick={p.onRestore}>
              Restore
            </button>
          ) : (
            <IconButton
              className={p.starred ? "star is-starred" : "star"}
              aria-pressed={p.starred}
              aria-label={`${p.starred ? "Unstar" : "Star"} ${plainName(ws.name)}`}
              title={p.starred ? "Starred" : "Star"}
              onClick={p.onToggleStar}
            >
              <StarIcon filled={p.starred} />
            </IconButton>
          )}
          <Menu
            label={<Name text={ws.name} />}
            items={p.menu}
            trigger={
              <IconButton aria-label={`${plainName(ws.name)} menu`} title="More">
                <MoreIcon />
              </IconButton>
            }
          />
        </div>
      </div>
    </article>
  );
}
