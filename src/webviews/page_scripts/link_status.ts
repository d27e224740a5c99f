// Shows the address of the link under the pointer or the keyboard focus at the bottom left.
// Runs in the isolated world: it reads the page and draws, and never posts to the program.
// Each frame draws its own: a message between windows is the page's to forge, so the label
// takes none.
(function () {
  const w = window as any;
  if (w.__zorvaneLinkStatus) return;
  w.__zorvaneLinkStatus = true;
  let current: string | null = null;
  let host: HTMLElement | null = null;
  let label: HTMLElement | null = null;
  let hideTimer: any = null;
  const build = () => {
    if (host && host.isConnected) return;
    host = document.createElement("div");
    host.style.cssText = "position:fixed;left:0;bottom:0;z-index:2147483647;pointer-events:none;max-width:66vw";
    const root = host.attachShadow({ mode: "closed" });
    label = document.createElement("div");
    label.style.cssText = 'font:12px/1.6 system-ui,"Segoe UI",sans-serif;background:#f1f1f4;color:#1f2330;' +
      "border-top:1px solid #c9c9d4;border-right:1px solid #c9c9d4;border-top-right-radius:6px;" +
      "padding:2px 9px 3px 8px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;" +
      "box-shadow:0 0 4px rgba(0,0,0,.10);display:none";
    root.appendChild(label);
    (document.body || document.documentElement).appendChild(host);
  };
  const show = (url: string) => {
    if (hideTimer) { clearTimeout(hideTimer); hideTimer = null; }
    build();
    let text = url;
    try { text = decodeURI(url); } catch (e) {}
    if (label) { label.textContent = text; label.style.display = "block"; }
  };
  const hide = () => {
    if (hideTimer) clearTimeout(hideTimer);
    hideTimer = setTimeout(() => { if (label) label.style.display = "none"; }, 80);
  };
  const publish = (url: string | null) => {
    if (typeof url === "string") show(url); else hide();
  };
  const addressOf = (ev: Event): string | null => {
    const path = ev.composedPath ? ev.composedPath() : [ev.target];
    for (const n of path as any[]) {
      if (n && (n.tagName === "A" || n.tagName === "AREA") && n.href) return String(n.href);
    }
    return null;
  };
  const clear = () => { if (current !== null) { current = null; publish(null); } };
  document.addEventListener("mouseover", (e) => { const a = addressOf(e); if (a !== current) { current = a; publish(a); } }, true);
  document.addEventListener("mouseout", (e) => { if (!(e as MouseEvent).relatedTarget) clear(); }, true);
  document.addEventListener("focusin", (e) => { const a = addressOf(e); if (a !== current) { current = a; publish(a); } }, true);
  document.addEventListener("focusout", () => clear(), true);
  window.addEventListener("blur", () => clear());
  window.addEventListener("pagehide", () => { current = null; publish(null); });
})();
