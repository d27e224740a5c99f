// The categories window of one workspace: list, add, rename, reorder, re-flag and delete
// the Tasks it sees, its own and the global ones.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/index";
import { liveBackend } from "../../bridge/backend";
import { useRefusal } from "../../model/session/refusals";
import { on } from "../../model/browsing/backend";
import { readCategories, type Category } from "./timer";
import "./timetrack.css";
import "./categories.css";
import { Name, plainName } from "../../ui/Name";

export function switchTooltip(c: Category): string {
  if (c.global) return "This category is available in every Workspace. Changing its value will change it everywhere.";
  return c.chargeable ? "Time under this Task is charged. Switch off to make it non-chargeable." : "Time under this Task is not charged. Switch on to make it chargeable.";
}

// The two lines of the panel that asks before a global Task's flag changes.
export function confirmLines(c: Category): [string, string, string] {
  const next = c.chargeable ? "non-chargeable" : "chargeable";
  return [
    `"${c.name}" is a Global Task.`,
    `Making it ${next} changes it in every Workspace that uses it, including time already logged. Invoices already raised keep their amounts.`,
    `Make it ${next} everywhere`,
  ];
}

// Swaps a row with its neighbour; null when it has none that way.
export function moved(list: readonly Category[], index: number, by: -1 | 1): Category[] | null {
  const j = index + by;
  if (j < 0 || j >= list.length) return null;
  const out = [...list];
  [out[index], out[j]] = [out[j], out[index]];
  return out;
}

// The window's label, as the backend names it from the workspace id.
export const categoriesWindowLabel = (ws: string): string => `catmgr_${ws.replace(/-/g, "_")}`;

function closeWindow(ws: string) {
  invoke("plugin:window|close", { label: categoriesWindowLabel(ws) }).catch(() => {});
}

export default function CategoriesScreen({ workspaceId }: { workspaceId: string }) {
  const [list, setList] = useState<Category[]>([]);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [name, setName] = useState("");
  const [chargeable, setChargeable] = useState(true);
  const [global, setGlobal] = useState(false);
  const [confirm, setConfirm] = useState<Category | null>(null);
  // A category added here whose sending the server refused: adding again renames it.
  const refusal = useRefusal(liveBackend, "categories", workspaceId);
  const committing = useRef(false);

  const load = useCallback(async () => {
    try {
      setList(readCategories(await invoke("list_categories", { workspaceId })));
    } catch {
      // a failed load keeps the list shown before
    }
  }, [workspaceId]);
  useEffect(() => {
    if (!workspaceId) return;
    void load();
    return on("categories-changed", () => void load());
  }, [workspaceId, load]);

  if (!workspaceId) return null;

  const change = async (name: string, args: Record<string, unknown>) => {
    try {
      await invoke(name, args);
    } catch {
      return false;
    }
    await load();
    return true;
  };

  const commitRename = async (c: Category) => {
    if (!editing || committing.current) return;
    committing.current = true;
    const text = editing.text.trim();
    if (text) {
      try {
        await invoke("update_category", { id: c.id, name: text, chargeable: c.chargeable });
      } catch {
        // the name stays as it was
      }
    }
    setEditing(null);
    committing.current = false;
    await load();
  };

  const reorder = (index: number, by: -1 | 1) => {
    const next = moved(list, index, by);
    if (!next) return;
    setList(next);
    void invoke("set_category_order", { ids: next.map((c) => c.id) }).catch(() => {});
  };

  const add = async () => {
    const n = name.trim();
    if (!n) return;
    let id = refusal.savedId;
    try {
      if (id) await invoke("update_category", { id, name: n, chargeable });
      else id = (await invoke<{ id?: string } | null>("create_category", { workspaceId, name: n, chargeable, global }))?.id ?? null;
    } catch {
      return;
    }
    // Sent at once: a refusal keeps what was typed, and says why.
    if (!(await refusal.heard(id, true))) return void load();
    setName("");
    setChargeable(true);
    setGlobal(false);
    await load();
  };

  return (
    <main className="cat" data-testid="categories">
      <header className="cat-header">
        <h1>Categories</h1>
        <button type="button" className="icon-btn" aria-label="Close" title="Close" onClick={() => closeWindow(workspaceId)}>
          <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true"><path d="M3 3l8 8M11 3l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" /></svg>
        </button>
      </header>
      <ul className="cat-list">
        {list.map((c, i) => (
          <li key={c.id} className="cat-row" data-category={c.id}>
            {editing?.id === c.id ? (
              <input
                className="input input-sm cat-name"
                autoFocus
                aria-label="Category name"
                value={editing.text}
                onChange={(e) => setEditing({ id: c.id, text: e.target.value })}
                onKeyDown={(e) => e.key === "Enter" && void commitRename(c)}
                onBlur={() => void commitRename(c)}
              />
            ) : (
              <button type="button" className="cat-name cat-name-btn" title="Rename" onClick={() => setEditing({ id: c.id, text: c.name })}>
                <Name text={c.name} />
              </button>
            )}
            <span className="cat-arrows">
              <button type="button" aria-label="Move up" disabled={i === 0} onClick={() => reorder(i, -1)}>▲</button>
              <button type="button" aria-label="Move down" disabled={i === list.length - 1} onClick={() => reorder(i, 1)}>▼</button>
            </span>
            <span className="cat-badge-slot">{c.global && <span className="cat-badge">Global</span>}</span>
            <button
              type="button"
              role="switch"
              aria-checked={c.chargeable}
              aria-label={`${plainName(c.name)}: chargeable`}
              title={switchTooltip(c)}
              className={"cat-switch" + (c.chargeable ? " is-on" : "")}
              onClick={() => (c.global ? setConfirm(c) : void change("update_category", { id: c.id, name: c.name, chargeable: !c.chargeable }))}
            >
              <span className="cat-track"><span className="cat-knob" /></span>
              <span>{c.chargeable ? "Chargeable" : "Non-chargeable"}</span>
            </button>
            <button type="button" className="icon-btn cat-delete" aria-label="Delete category" title="Delete" onClick={() => void change("delete_category", { id: c.id })}>
              <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true"><path d="M3 4h10M6 4V2.5h4V4M4.5 4l.7 9.5h5.6l.7-9.5" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" /></svg>
            </button>
          </li>
        ))}
      </ul>
      {confirm && (
        <div className="cat-confirm" role="alertdialog" aria-label="Change a Global Task" data-testid="cat-confirm">
          <p>{plainName(confirmLines(confirm)[0])}</p>
          <p>{plainName(confirmLines(confirm)[1])}</p>
          <div className="tt-card-actions">
            <button
              type="button"
              className="btn btn-primary btn-sm"
              onClick={async () => {
                const c = confirm;
                if (await change("update_category", { id: c.id, name: c.name, chargeable: !c.chargeable })) setConfirm(null);
              }}
            >
              {confirmLines(confirm)[2]}
            </button>
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => setConfirm(null)}>Cancel</button>
          </div>
        </div>
      )}
      <footer className="cat-footer">
        <div className="cat-add">
          <input className="input input-sm" placeholder="New category name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void add()} />
          <button type="button" className="btn btn-primary btn-sm" onClick={() => void add()}>
            <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true"><path d="M6 1.5v9M1.5 6h9" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" /></svg> Add
          </button>
        </div>
        <label className="cat-box"><input type="checkbox" checked={chargeable} onChange={(e) => setChargeable(e.target.checked)} /> Chargeable</label>
        <label className="cat-box"><input type="checkbox" checked={global} onChange={(e) => setGlobal(e.target.checked)} /> Available in all workspaces</label>
        {refusal.told && <p className="field-error" role="alert">{refusal.told}</p>}
      </footer>
    </main>
  );
}
