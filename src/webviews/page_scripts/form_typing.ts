// Tells the program whether a form of the page holds what the user typed and has not sent
// ("formtyping"): a tab closed elsewhere is then not closed under it. Runs in the isolated
// world of the top document. Only the user's own input counts (the engine's trusted
// events, which no page script can make); the page going (its form sent, a link followed,
// a reload) ends it, since what was typed goes with the page.
(function () {
  const w = window as any;
  if (w.__zftyping) return;
  w.__zftyping = 1;
  let isTop = false;
  try { isTop = window.top === window; } catch (e) { isTop = false; }
  if (!isTop) return;
  let typing = false;
  const tell = (now: boolean) => {
    if (now === typing) return;
    typing = now;
    try { w.webkit.messageHandlers.zviso.postMessage(JSON.stringify({ t: "formtyping", typing: now })); } catch (e) {}
  };
  const editable = (el: any): boolean => {
    if (!el || el.nodeType !== 1) return false;
    const tag = String(el.tagName);
    return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable === true;
  };
  document.addEventListener("input", (e) => {
    if (!e.isTrusted) return;
    const path = e.composedPath ? e.composedPath() : [e.target];
    if (editable(path[0])) tell(true);
  }, true);
  window.addEventListener("pagehide", () => tell(false));
})();
