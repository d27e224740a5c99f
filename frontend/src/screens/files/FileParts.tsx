// The small pieces of the files screen's rows and side bar: a section's button, a file's
// type square and a row's "⋯".
import type { MouseEvent as ReactMouseEvent } from "react";
import { fileType, type Section } from "../../model/files/files";

export const SECTION_NAMES: Record<Section, string> = {
  files: "All files",
  recent: "Recent",
  starred: "Starred",
  trash: "Trash",
  archived: "Archived",
};

export function SectionButton({ s, current, onChoose }: { s: Section; current: Section; onChoose(s: Section): void }) {
  return (
    <button type="button" className={current === s ? "active" : ""} aria-current={current === s ? "page" : undefined} onClick={() => onChoose(s)}>
      {SECTION_NAMES[s]}
    </button>
  );
}

export function TypeSquare({ name, big = false }: { name: string; big?: boolean }) {
  const t = fileType(name);
  return (
    <span className={`files-code${big ? " big" : ""}`} style={{ background: t.colour }} aria-hidden="true">
      {t.code}
    </span>
  );
}

// The row's "⋯": its menu opens 4 px left of the button's right edge, at its bottom.
export function MoreButton({ onOpen }: { onOpen(e: ReactMouseEvent, at: { x: number; y: number }): void }) {
  return (
    <button
      type="button"
      className="files-icon-btn files-more"
      title="More"
      aria-label="More"
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        onOpen(e, { x: r.right - 4, y: r.bottom });
      }}
    >
      ⋯
    </button>
  );
}
