// The new-tab page: the workspace's pinned sites, the bar's bookmarks and recent sites as
// tiles under a search box. Loaded once when the tab opens.
import { useEffect, useState, type CSSProperties, type FormEvent } from "react";
import { call } from "../../model/browsing/backend";
import { DEFAULT_WORKSPACE_COLOUR } from "../../model/browsing/colour";
import { readEntries, type BarEntry } from "../../model/browsing/bookmarks";
import { CLOSED_ADDRESS_TITLE } from "../../model/browsing/bookmarks";
import { hostOf, isOpenableAddress } from "../../model/browsing/logic";
import { readStickies, recentTiles, tileLetter, type Sticky } from "../../model/browsing/stickies";
import { StickyIcon } from "./StickyIcon";
import "./browsing.css";
import { Name, plainName } from "../../ui/Name";

interface Tile {
  key: string;
  title: string;
  url: string;
  icon: string | null;
}

interface Visit {
  id: string;
  url: string;
  title: string;
}

function readVisits(p: unknown): Visit[] {
  if (!Array.isArray(p)) return [];
  return p.flatMap((o) => (o && typeof o === "object" && typeof o.id === "string" && typeof o.url === "string" ? [{ id: o.id, url: o.url, title: typeof o.title === "string" ? o.title : "" }] : []));
}

export function NewTabPage({ workspaceId, privateMode }: { workspaceId: string; privateMode: boolean }) {
  const ws = workspaceId;
  const [workspace, setWorkspace] = useState<{ name: string; colour: string; logo: string | null } | null>(null);
  const [stickies, setStickies] = useState<Sticky[]>([]);
  const [bookmarks, setBookmarks] = useState<BarEntry[]>([]);
  const [recent, setRecent] = useState<Visit[]>([]);
  const [text, setText] = useState("");
  const [logoBroken, setLogoBroken] = useState(false);

  useEffect(() => {
    void call<Record<string, unknown>>("get_workspace", { id: ws }).then((w) => {
      if (!w || typeof w !== "object") return;
      setWorkspace({
        name: typeof w.name === "string" ? w.name : "",
        colour: typeof w.colour === "string" ? w.colour : DEFAULT_WORKSPACE_COLOUR,
        logo: typeof w.logo === "string" ? w.logo : null,
      });
    });
    void call<unknown>("list_stickies", { workspaceId: ws }).then((p) => setStickies(readStickies(p) ?? []));
    void call<unknown>("list_bookmarks", { workspaceId: ws }).then((p) => setBookmarks(readEntries(p)));
    if (!privateMode) void call<unknown>("list_history", { workspaceId: ws }).then((p) => setRecent(recentTiles(readVisits(p))));
  }, [ws, privateMode]);

  const open = (url: string) => {
    if (isOpenableAddress(url)) void call("open_url_here", { workspaceId: ws, url });
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const t = text.trim();
    if (t) void call("open_url_here", { workspaceId: ws, url: t });
  };

  const sections: { title: string; tiles: Tile[] }[] = [
    { title: "Stickies", tiles: stickies.map((s) => ({ key: s.id, title: s.name, url: s.url, icon: s.icon })) },
    { title: "Bookmarks", tiles: bookmarks.slice(0, 12).map((b) => ({ key: b.id, title: b.title || hostOf(b.url) || b.url, url: b.url, icon: null })) },
    { title: "Recent", tiles: privateMode ? [] : recent.map((h) => ({ key: h.id, title: h.title || hostOf(h.url) || h.url, url: h.url, icon: null })) },
  ].filter((s) => s.tiles.length > 0);

  const name = workspace?.name ?? "";
  const colour = workspace?.colour ?? DEFAULT_WORKSPACE_COLOUR;

  return (
    <main className="newtab" style={{ "--ws-colour": colour } as CSSProperties} data-testid="newtab-page">
      <header className="newtab-head">
        {workspace?.logo && !logoBroken ? (
          <img className="newtab-logo" src={workspace.logo} alt="" width={56} height={56} onError={() => setLogoBroken(true)} />
        ) : (
          <span className="newtab-logo newtab-logo-letter" aria-hidden="true">{tileLetter(name)}</span>
        )}
        <h1><Name text={workspace ? name : "New tab"} /></h1>
      </header>
      {privateMode && (
        <section className="newtab-private" data-testid="private-notice">
          <h2>You're browsing privately</h2>
          <p>This tab won't be added to your history, and its cookies and logins are cleared when you close it. Files you download and bookmarks you make are kept.</p>
        </section>
      )}
      <form className="newtab-search" onSubmit={submit}>
        <input value={text} onChange={(e) => setText(e.target.value)} placeholder="Search the web or enter a URL" aria-label="Search the web or enter a URL" autoFocus />
      </form>
      {sections.map((s) => (
        <section key={s.title} className="newtab-section" data-testid={`newtab-${s.title.toLowerCase()}`}>
          <h2>{s.title}</h2>
          <div className="newtab-grid">
            {s.tiles.map((t) => {
              const openable = isOpenableAddress(t.url);
              return (
                <button key={t.key} type="button" className="newtab-tile" title={openable ? plainName(t.url) : CLOSED_ADDRESS_TITLE} disabled={!openable} onClick={() => open(t.url)}>
                  <span className="newtab-tile-img"><StickyIcon ws={ws} icon={t.icon} url={t.url} name={t.title} size={44} /></span>
                  <span className="newtab-tile-title"><Name text={t.title} /></span>
                </button>
              );
            })}
          </div>
        </section>
      ))}
      {sections.length === 0 && !privateMode && <p className="newtab-empty">Your Stickies, bookmarks and recent sites will appear here as you use this workspace.</p>}
    </main>
  );
}

export default NewTabPage;
