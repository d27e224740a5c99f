import { useEffect, useRef, useState, type ReactNode } from "react";
import { hasCommand } from "../../bridge/available";
import { search } from "../../bridge/commands";
import { invoke } from "../../bridge/index";
import type { HomeSearchResult } from "../../bridge/types";
import { errorText, useNotify } from "../../ui/Notice";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import { faviconForHost } from "../../model/workspaces/logic";
import type { HomeView } from "../../model/workspaces/cards";
import { aheadOf, type OpenAhead } from "../../model/workspaces/openAhead";
import { SearchIcon } from "../../ui/homeIcons";
import { firstChoice, hasHits, hostOf, isTornGroup, noMatchText, SEARCH_DELAY_MS, SEARCH_PLACEHOLDER, shouldSearch, tabLabel, type SearchChoice } from "./search";
import { Name, plainName } from "../../ui/Name";

export interface HomeSearchProps {
  value: string;
  onChange(text: string): void;
  view: HomeView;
  // A hit about to be chosen starts its workspace as a card does (model/workspaces/openAhead).
  ahead?: OpenAhead;
}

// Choosing a hit needs the workspace windows and tabs; without them hits are only shown.
const NEEDED: Record<SearchChoice["kind"], string[]> = {
  workspace: ["open_workspace"],
  sticky: ["open_workspace", "create_tab"],
  tab: ["open_workspace", "reveal_torn_tab", "switch_tab"],
};
const canChoose = (kind: SearchChoice["kind"]) => NEEDED[kind].every(hasCommand);

async function choose(c: SearchChoice): Promise<void> {
  if (c.kind === "workspace") {
    await invoke("open_workspace", { id: c.hit.id });
    return;
  }
  const workspaceId = c.hit.workspaceId;
  await invoke("open_workspace", { id: workspaceId });
  if (c.kind === "sticky") {
    await invoke("create_tab", { workspaceId, url: c.hit.url });
    return;
  }
  const torn = isTornGroup(c.hit.group);
  if (torn) await invoke("reveal_torn_tab", { windowId: c.hit.group, tabId: c.hit.tabId });
  await invoke("switch_tab", torn ? { workspaceId, tabId: c.hit.tabId, windowId: c.hit.group } : { workspaceId, tabId: c.hit.tabId });
}

// The workspace that choosing a hit opens.
const workspaceOf = (c: SearchChoice) => (c.kind === "workspace" ? c.hit.id : c.hit.workspaceId);

export function HomeSearch({ value, onChange, view, ahead }: HomeSearchProps) {
  const [result, setResult] = useState<HomeSearchResult | null>(null);
  const [focused, setFocused] = useState(false);
  const seq = useRef(0);
  const notify = useNotify();
  const active = shouldSearch(value, view);

  useEffect(() => {
    const mine = ++seq.current;
    if (!active) {
      setResult(null);
      return;
    }
    const t = setTimeout(() => {
      search.home(value).then(
        (r) => mine === seq.current && setResult(r),
        () => mine === seq.current && setResult(null),
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(t);
  }, [value, active]);

  const pick = (c: SearchChoice | null) => {
    if (!c || !canChoose(c.kind)) return;
    choose(c).catch((e) => notify(errorText(e)));
  };

  const shown = active && focused && result !== null;
  const row = (key: string, c: SearchChoice, content: ReactNode) =>
    canChoose(c.kind) ? (
      <li key={key}>
        <button type="button" className="search-hit" onMouseDown={(e) => e.preventDefault()} onClick={() => pick(c)} {...aheadOf(ahead, workspaceOf(c))}>
          {content}
        </button>
      </li>
    ) : (
      <li key={key} className="search-hit">
        {content}
      </li>
    );

  return (
    <div className="search" onFocus={() => setFocused(true)} onBlur={(e) => !e.currentTarget.contains(e.relatedTarget) && setFocused(false)}>
      <span className="search-icon">
        <SearchIcon />
      </span>
      <input
        className="input search-input"
        type="search"
        aria-label={SEARCH_PLACEHOLDER}
        placeholder={SEARCH_PLACEHOLDER}
        value={value}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            onChange("");
          } else if (e.key === "Enter" && result) {
            e.preventDefault();
            pick(firstChoice(result));
          }
        }}
      />
      {shown && (
        <div className="search-results" data-testid="search-results">
          {!hasHits(result) && <p className="search-empty">{plainName(noMatchText(value))}</p>}
          {result.workspaces.length > 0 && (
            <section>
              <h4>Workspaces</h4>
              <ul>
                {result.workspaces.map((h) =>
                  row(h.id, { kind: "workspace", hit: h }, <>
                    <WorkspaceBadge name={h.name} colour={h.colour} logo={h.logo} size={22} />
                    <Name className="search-hit-main" text={h.name} />
                    {h.parentId && h.parentName && (
                      <span className="muted small">{`in ${plainName(h.parentName)}`}</span>
                    )}
                  </>),
                )}
              </ul>
            </section>
          )}
          {result.stickies.length > 0 && (
            <section>
              <h4>Stickies</h4>
              <ul>
                {result.stickies.map((h) =>
                  row(h.id, { kind: "sticky", hit: h }, <>
                    {h.icon ? <img className="search-icon-img" src={h.icon} alt="" width={18} height={18} /> : <WorkspaceBadge name={h.name} colour={null} logo={faviconForHost(hostOf(h.url))} size={18} />}
                    <Name className="search-hit-main" text={h.name} />
                    <span className="muted small">{plainName(`${h.workspaceName} · ${hostOf(h.url)}`)}</span>
                  </>),
                )}
              </ul>
            </section>
          )}
          {result.tabs.length > 0 && (
            <section>
              <h4>Open tabs</h4>
              <ul>
                {result.tabs.map((h) =>
                  row(h.tabId, { kind: "tab", hit: h }, <>
                    <Name className="search-hit-main" text={tabLabel(h)} />
                    <span className="muted small">{plainName(`${h.workspaceName} · ${hostOf(h.url)}`)}</span>
                  </>),
                )}
              </ul>
            </section>
          )}
        </div>
      )}
    </div>
  );
}
