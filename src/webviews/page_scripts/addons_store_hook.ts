// On the Add-ons store's own https host only: its "Get" buttons cannot install here (they
// need the browser's own interfaces) and it says "Incompatible with your browser". Each
// "Get" becomes an "Add to Zorvane" button that asks the program for the add-on by id; a
// detail page whose button was not found gets a floating one. The program confirms with
// the user before anything is installed and answers through __zextDone / __zextFail.
// __ZV_ADDONS_STORE_ORIGIN__ is the store's origin, written in when the program is built.
declare const __ZV_ADDONS_STORE_ORIGIN__: string;
(function (storeOrigin: string) {
  const w = window as any;
  if (location.origin !== storeOrigin) return;
  if (w.__zextInit) return;
  w.__zextInit = 1;
  const post = (m: object) => {
    try { w.webkit.messageHandlers.zviso.postMessage(JSON.stringify(m)); } catch (e) {}
  };
  const idPattern = /\/addons\/detail\/[^/]+\/([a-p]{32})(?:[/?#]|$)/;
  const detailId = (): string | null => {
    const m = idPattern.exec(location.pathname);
    return m ? m[1] : null;
  };
  const idFor = (el: Element): string | null => {
    let node: Element | null = el;
    for (let depth = 0; node && node !== document.body && depth < 8; depth++, node = node.parentElement) {
      const ids = new Set<string>();
      node.querySelectorAll("a[href*='/addons/detail/']").forEach((a) => {
        const m = idPattern.exec(new URL((a as HTMLAnchorElement).href, location.href).pathname);
        if (m) ids.add(m[1]);
      });
      if (ids.size === 1) return ids.values().next().value as string;
      if (ids.size > 1) return null;
    }
    return null;
  };
  let active: HTMLButtonElement | null = null;
  let floatBtn: HTMLButtonElement | null = null;
  let floatId = "";
  let lastDiag = "";
  const wire = (b: HTMLButtonElement, id: () => string) => {
    b.setAttribute("data-zext", "1");
    b.addEventListener("click", (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (b.getAttribute("data-zext-done")) return;
      active = b;
      b.textContent = "Installing\u2026";
      post({ t: "zext", id: id() });
    });
  };
  const replaceGets = () => {
    document.querySelectorAll("button").forEach((el) => {
      const b = el as HTMLButtonElement;
      if ((b as any).__zext || b.getAttribute("data-zext")) return;
      if ((b.textContent || "").trim() !== "Get") return;
      const id = idFor(b) || detailId();
      if (!id) return;
      (b as any).__zext = 1;
      const mine = document.createElement("button");
      mine.textContent = "Add to Zorvane";
      mine.setAttribute("data-zext-own", "1");
      const h = b.offsetHeight;
      mine.style.cssText = "background:#534AB7;color:#fff;border:none;border-radius:6px;padding:0 14px;" +
        `height:${h > 10 ? h : 32}px;font:600 13px system-ui,sans-serif;cursor:pointer;white-space:nowrap`;
      wire(mine, () => id);
      b.style.display = "none";
      b.parentElement?.insertBefore(mine, b);
    });
  };
  const hideIncompat = () => {
    try {
      if (!document.body) return;
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        if ((n as any).__zexth || !(n.nodeValue || "").includes("Incompatible with your browser")) continue;
        (n as any).__zexth = 1;
        if (n.parentElement) n.parentElement.style.display = "none";
      }
    } catch (e) {}
  };
  const floating = () => {
    const id = detailId();
    if (!id || document.querySelector("[data-zext-own]")) {
      floatBtn?.remove();
      floatBtn = null;
      return;
    }
    if (!floatBtn) {
      floatBtn = document.createElement("button");
      floatBtn.textContent = "Add to Zorvane";
      floatBtn.style.cssText = "position:fixed;bottom:24px;right:24px;z-index:2147483647;background:#534AB7;color:#fff;" +
        "border:none;border-radius:10px;padding:12px 20px;font:600 14px system-ui,sans-serif;cursor:pointer;" +
        "box-shadow:0 6px 20px rgba(20,16,50,.35)";
      wire(floatBtn, () => floatId);
    }
    // In-page navigation moves to another add-on without a new document.
    floatId = id;
    if (!floatBtn.isConnected) (document.body || document.documentElement).appendChild(floatBtn);
  };
  w.__zextDone = (note?: unknown) => {
    const b = active || floatBtn;
    if (!b) return;
    b.setAttribute("data-zext-done", "1");
    b.textContent = note ? "Added (not running)" : "Installed in Zorvane";
    b.title = note ? String(note) : "Installed - manage it from the Zorvane toolbar";
    b.style.background = "#137333";
    b.style.cursor = "default";
  };
  w.__zextFail = (message?: unknown) => {
    const b = active || floatBtn;
    if (!b) return;
    b.textContent = "Install failed";
    b.title = message == null ? "" : String(message);
    b.style.background = "#b3261e";
    setTimeout(() => {
      b.textContent = "Add to Zorvane";
      b.title = "";
      b.style.background = "#534AB7";
    }, 4000);
  };
  const tick = () => {
    try {
      if (location.href !== lastDiag) {
        lastDiag = location.href;
        post({ t: "zext", op: "diag", href: location.href, detail: detailId() !== null });
      }
      replaceGets();
      hideIncompat();
      floating();
    } catch (e) {}
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", tick);
  else tick();
  setInterval(tick, 800);
})(__ZV_ADDONS_STORE_ORIGIN__);
