// Tells the password probe when the page writes the clipboard through the clipboard's own
// calls, which raise no copy event: the probe then counts a paste as the page's text, not
// the user's. It runs in the page's world, before the page's scripts; what the page makes of
// it can only make more pastes count as the page's.
(function () {
  const C: any = (window as any).Clipboard;
  if (!C || !C.prototype || C.prototype.__znote) return;
  Object.defineProperty(C.prototype, "__znote", { value: 1 });
  for (const name of ["writeText", "write"]) {
    const real = C.prototype[name];
    if (typeof real !== "function") continue;
    const noted = function (this: any, ...args: any[]) {
      try { window.dispatchEvent(new Event("zvclipboardwrite")); } catch (e) {}
      return real.apply(this, args);
    };
    Object.defineProperty(C.prototype, name, { value: noted, writable: true, configurable: true });
  }
})();
