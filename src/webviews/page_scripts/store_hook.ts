// On the extension store's own https host only: the store's add buttons become "Add to
// Zorvane" buttons that ask the program for the extension by id. The program confirms
// with the user before anything is installed and answers through __zextDone / __zextFail.
// __ZV_STORE_ORIGIN__ (declared in store_shim.ts) is the store's origin, written in when the
// program is built.
(function (storeOrigin: string) {
  const w = window as any;
  if (location.origin !== storeOrigin) return;
  if (w.__zextInit) return;
  w.__zextInit = 1;
  const post = (m: object) => {
    try { w.webkit.messageHandlers.zviso.postMessage(JSON.stringify(m)); } catch (e) {}
  };
  const idPattern = /\/detail\/(?:[^/]+\/)?([a-p]{32})(?:[/?#]|$)/;
  const detailId = (): string | null => {
    const m = idPattern.exec(location.pathname);
    return m ? m[1] : null;
  };
  const idFor = (el: Element): string | null => {
    let node: Element | null = el;
    for (let depth = 0; node && node !== document.body && depth < 8; depth++, node = node.parentElement) {
      const ids = new Set<string>();
      node.querySelectorAll("a[href*='/detail/']").forEach((a) => {
        const m = idPattern.exec(new URL((a as HTMLAnchorElement).href, location.href).pathname);
        if (m) ids.add(m[1]);
      });
      if (ids.size === 1) return ids.values().next().value as string;
      if (ids.size > 1) return null;
    }
    return null;
  };
  let active: HTMLButtonElement | null = null;
  const style = (b: HTMLButtonElement, height: number) => {
    b.style.cssText = "background:#534AB7;color:#fff;border:none;border-radius:6px;padding:0 14px;" +
      `height:${height > 10 ? height : 32}px;font:600 13px system-ui,sans-serif;cursor:pointer;white-space:nowrap`;
  };
  const wire = (b: HTMLButtonElement, id: string) => {
    b.setAttribute("data-zext", "1");
    b.addEventListener("click", (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (b.getAttribute("data-zext-done")) return;
      active = b;
      b.textContent = "Installing\u2026";
      post({ t: "zext", id });
    });
  };
  const replace = () => {
    document.querySelectorAll("button").forEach((el) => {
      const b = el as HTMLButtonElement;
      if ((b as any).__zext || b.getAttribute("data-zext")) return;
      const text = (b.textContent || "").trim();
      if (text !== "Add to Chrome" && text !== "Get") return;
      const id = idFor(b) || detailId();
      if (!id) return;
      (b as any).__zext = 1;
      const mine = document.createElement("button");
      mine.textContent = "Add to Zorvane";
      style(mine, b.offsetHeight);
      wire(mine, id);
      b.style.display = "none";
      b.parentElement?.insertBefore(mine, b);
    });
  };
  w.__zextDone = (note?: unknown) => {
    if (!active) return;
    const b = active;
    b.setAttribute("data-zext-done", "1");
    b.textContent = note ? "Added (not running)" : "Installed in Zorvane";
    b.title = note ? String(note) : "Installed - manage it from the Zorvane toolbar";
    b.style.background = "#137333";
    b.style.cursor = "default";
  };
  w.__zextFail = (message?: unknown) => {
    if (!active) return;
    const b = active;
    b.textContent = "Install failed";
    b.title = message == null ? "" : String(message);
    b.style.background = "#b3261e";
    setTimeout(() => {
      b.textContent = "Add to Zorvane";
      b.title = "";
      b.style.background = "#534AB7";
    }, 4000);
  };
  const tick = () => { try { replace(); } catch (e) {} };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", tick);
  else tick();
  setInterval(tick, 800);
})(__ZV_STORE_ORIGIN__);
