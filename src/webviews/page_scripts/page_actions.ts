// The buttons of the program's own crash and load-failure pages. Runs in the isolated
// world: only a press the user really made (the engine's trusted events, which no page
// script can make) posts, and the program checks the page's nonce and that the page it
// shows is its own.
(function () {
  const w = window as any;
  if (w.__zact) return;
  w.__zact = 1;
  let isTop = false;
  try { isTop = window.top === window; } catch (e) { isTop = false; }
  if (!isTop) return;
  const post = (el: Element | null) => {
    const t = el ? el.getAttribute("data-zv-post") : null;
    const n = el ? el.getAttribute("data-zv-n") : null;
    if (!t || n === null) return;
    try { w.webkit.messageHandlers.zviso.postMessage(JSON.stringify({ t, n })); } catch (e) {}
  };
  document.addEventListener("click", (e) => {
    if (!e.isTrusted) return;
    const t = e.target as any;
    post(t && t.closest ? t.closest("[data-zv-post]") : null);
  }, true);
  document.addEventListener("keydown", (e) => {
    if (!e.isTrusted) return;
    const first = document.querySelector("[data-zv-post][data-zv-keys]");
    if (!first) return;
    const keys = String(first.getAttribute("data-zv-keys")).split(" ");
    const k = e.key;
    const hit = (k === "Enter" && keys.indexOf("enter") >= 0) ||
      ((e.ctrlKey || e.metaKey) && (k === "r" || k === "R") && keys.indexOf("ctrl-r") >= 0);
    if (!hit) return;
    e.preventDefault();
    post(first);
  }, true);
})();
