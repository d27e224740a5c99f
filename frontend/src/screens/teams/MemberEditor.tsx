// The member editor of the team screen: access level and areas, "See logged emails?",
// the default task category, the budget panel and the job role. A reload of the roster
// never resets an edit in progress: the editor keeps its own copy until saved or closed.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { currencySymbol } from "../../ui/currency";
import { failText, passwordSharing } from "./common";
import { MemberRates } from "./MemberRates";
import { budgetStart, budgetToSend, displayName, memberBadge, LEVEL_LABELS, type BudgetMode, type PermissionMap } from "../../model/teams/logic";
import { Name, plainName } from "../../ui/Name";

export interface EditTarget {
  kind: "member" | "invite";
  // Account id for a member, invitation id for an invitation.
  key: string;
  email: string;
  name: string | null;
  role: string;
  map: PermissionMap;
  budgetHours?: number | null;
  budgetCostMinor?: number | null;
}

const ACCESS: ReadonlyArray<[string, string]> = [
  ["reporting_only", "Reporting"],
  ["member", "Member"],
  ["admin", "Admin"],
];

const AREAS: ReadonlyArray<{ key: "files" | "calendar" | "projects"; label: string; levels: string[] }> = [
  { key: "files", label: "File Manager", levels: ["none", "read", "rw"] },
  { key: "calendar", label: "Calendar", levels: ["none", "read", "rw"] },
  { key: "projects", label: "Projects", levels: ["none", "read", "rw", "create"] },
];

const SWITCHES: ReadonlyArray<{ key: "contacts" | "funnel"; label: string; hint: string; needs: string }> = [
  { key: "contacts", label: "Contacts", hint: "See and manage this Workspace's contact book", needs: "contacts_list" },
  { key: "funnel", label: "Funnel", hint: "See and work this Workspace's sales pipeline", needs: "deals_list" },
];

export interface MemberEditorProps {
  be: Backend;
  workspaceId: string;
  target: EditTarget;
  jobRole: string;
  knownJobRoles: string[];
  categories: { id: string; name: string }[] | null;
  onJobRole(role: string): void;
  onSave(role: string, map: PermissionMap): void;
  onCancel(): void;
  onRemove(): void;
  onBudgetSaved(): void;
  onError(text: string): void;
}

export function MemberEditor(p: MemberEditorProps) {
  const { be, target } = p;
  const [role, setRole] = useState(target.role);
  const [map, setMap] = useState<PermissionMap>(target.map);
  const start = JSON.stringify([target.role, target.map]);
  // A new selection starts over; a reload of the same one keeps the edit.
  useEffect(() => {
    setRole(target.role);
    setMap(target.map);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target.kind, target.key]);

  const changed = JSON.stringify([role, map]) !== start;
  const set = (patch: Partial<PermissionMap>) => setMap((m) => ({ ...m, ...patch }));
  const emailsShown = map.emails === true && map.contacts === true;

  return (
    <aside className="team-editor" aria-label="Member editor" data-testid="member-editor">
      <header className="team-editor-head">
        <span className="team-badge" aria-hidden="true">
          {memberBadge(target.name, target.email)}
        </span>
        <div className="team-editor-who">
          <strong>
            <Name text={displayName(target)} />
          </strong>
          <span className="team-muted">{target.kind === "invite" ? "Pending invitation" : plainName(target.email)}</span>
        </div>
        {target.kind === "member"
          ? be.has("team_remove_member") && (
              <Button variant="danger" size="sm" onClick={p.onRemove}>
                Remove
              </Button>
            )
          : be.has("team_withdraw_invite") && (
              <Button variant="danger" size="sm" onClick={p.onRemove}>
                Withdraw
              </Button>
            )}
      </header>

      {target.kind === "member" && target.role !== "owner" && be.has("list_rates") && be.has("set_rate") && be.has("resolve_rate") && (
        <MemberRates key={`rates-${target.key}`} be={be} workspaceId={p.workspaceId} personId={target.key} />
      )}

      {target.kind === "member" && be.has("team_set_member_budget") && (
        <BudgetPanel key={`budget-${target.key}`} be={be} workspaceId={p.workspaceId} target={target} onSaved={p.onBudgetSaved} onError={p.onError} />
      )}

      {p.categories !== null && (
        <div className="field">
          <label className="field-label" htmlFor="team-default-category">
            Default task category
          </label>
          <select
            id="team-default-category"
            className="input"
            value={typeof map.defaultCategoryId === "string" ? map.defaultCategoryId : ""}
            onChange={(e) => set({ defaultCategoryId: e.target.value === "" ? null : e.target.value })}
          >
            <option value="">None - pick per task</option>
            {p.categories.map((c) => (
              <option key={c.id} value={c.id}>
                {plainName(c.name)}
              </option>
            ))}
          </select>
          <p className="field-hint">New tasks assigned to this person start in this category. It can always be changed on the task itself.</p>
        </div>
      )}

      <div className="field">
        <span className="field-label">Access level</span>
        <span className="segmented" role="group" aria-label="Access level">
          {ACCESS.map(([r, label]) => (
            <button
              key={r}
              type="button"
              aria-pressed={role === r}
              className={role === r ? "is-on" : ""}
              onClick={() => {
                setRole(r);
                if (r === "reporting_only") set({ kpi: true });
              }}
            >
              {label}
            </button>
          ))}
        </span>
        {role === "reporting_only" && <p className="field-hint">Reporting-only sees KPIs but can't take part</p>}
      </div>

      {AREAS.map((a) => (
        <div className="field team-area" key={a.key}>
          <span className="field-label">{a.label}</span>
          <span className="segmented" role="group" aria-label={a.label}>
            {a.levels.map((l) => (
              <button key={l} type="button" aria-pressed={map[a.key] === l} className={map[a.key] === l ? "is-on" : ""} onClick={() => set({ [a.key]: l })}>
                {LEVEL_LABELS[l]}
              </button>
            ))}
          </span>
          {a.key === "files" && (
            <label className="team-check">
              <input type="checkbox" checked={map.filesNoCopy === true} onChange={(e) => set({ filesNoCopy: e.target.checked })} />
              Disable copy / download
            </label>
          )}
        </div>
      ))}

      {SWITCHES.filter((s) => be.has(s.needs)).map((s) => (
        <label className="team-check" key={s.key} title={s.hint}>
          <input type="checkbox" checked={map[s.key] === true} onChange={(e) => set({ [s.key]: e.target.checked })} />
          {s.label}: <span className="team-muted">{s.hint}</span>
        </label>
      ))}

      {passwordSharing(be) && (
        <label className="team-check">
          <input type="checkbox" checked={map.shareCreds === true} onChange={(e) => set({ shareCreds: e.target.checked })} />
          Share passwords?
        </label>
      )}

      <div className="field">
        <span className="field-label">See logged emails?</span>
        <span className="segmented" role="group" aria-label="See logged emails?">
          <button type="button" aria-pressed={emailsShown} className={emailsShown ? "is-on" : ""} onClick={() => set({ emails: true, contacts: true })}>
            Show
          </button>
          <button type="button" aria-pressed={!emailsShown} className={!emailsShown ? "is-on" : ""} onClick={() => set({ emails: false })}>
            Don't
          </button>
        </span>
      </div>

      {target.kind === "member" && be.has("member_roles_list") && be.has("member_role_set") && (
        <JobRoleField key={`role-${target.key}`} value={p.jobRole} known={p.knownJobRoles} onCommit={p.onJobRole} />
      )}

      <footer className="team-editor-foot">
        <Button variant="ghost" onClick={p.onCancel}>
          Cancel
        </Button>
        <Button variant="primary" disabled={!changed} onClick={() => p.onSave(role, map)}>
          Save changes
        </Button>
      </footer>
    </aside>
  );
}

function JobRoleField({ value, known, onCommit }: { value: string; known: string[]; onCommit(role: string): void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const commit = () => {
    const t = text.trim();
    setText(t);
    if (t !== value) onCommit(t);
  };
  return (
    <div className="field">
      <label className="field-label" htmlFor="team-job-role">
        Job role
      </label>
      <input
        id="team-job-role"
        className="input"
        list="team-job-roles"
        placeholder="Not set"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") (e.target as HTMLInputElement).blur();
        }}
      />
      <datalist id="team-job-roles">
        {known.map((r) => (
          <option key={r} value={r} />
        ))}
      </datalist>
      <p className="field-hint">e.g. Designer, Developer - used to filter people when assigning work</p>
    </div>
  );
}

function BudgetPanel({ be, workspaceId, target, onSaved, onError }: { be: Backend; workspaceId: string; target: EditTarget; onSaved(): void; onError(t: string): void }) {
  const [initial] = useState(() => budgetStart(target));
  const [mode, setMode] = useState<BudgetMode>(initial.mode);
  const [text, setText] = useState(initial.text);
  const [currency, setCurrency] = useState("GBP");

  useEffect(() => {
    if (!be.has("get_billing_settings")) return;
    be.invoke<{ currency?: unknown } | null>("get_billing_settings", { workspaceId }).then(
      (s) => typeof s?.currency === "string" && s.currency !== "" && setCurrency(s.currency),
      () => {},
    );
  }, [be, workspaceId]);

  const save = (m: BudgetMode) => {
    be.invoke("team_set_member_budget", { workspaceId, accountId: target.key, ...budgetToSend(m, text) }).then(onSaved, (e) => onError(failText(e)));
  };

  return (
    <div className="field team-budget">
      <span className="field-label">Budget</span>
      <span className="segmented" role="group" aria-label="Budget kind">
        {(["hours", "money"] as const).map((m) => (
          <button
            key={m}
            type="button"
            aria-pressed={mode === m}
            className={mode === m ? "is-on" : ""}
            onClick={() => {
              if (m === mode) return;
              setMode(m);
              save(m);
            }}
          >
            {m === "hours" ? "Hours" : "Money"}
          </button>
        ))}
      </span>
      <span className="team-budget-amount">
        {mode === "money" && <span>{currencySymbol(currency)}</span>}
        <input className="input input-sm" aria-label="Budget amount" inputMode="decimal" value={text} onChange={(e) => setText(e.target.value)} onBlur={() => save(mode)} />
        <span className="team-muted">{mode === "money" ? "/ mo" : "hrs / mo"}</span>
      </span>
      <p className="field-hint">Most they can accrue each month - measured against cost price.</p>
    </div>
  );
}
