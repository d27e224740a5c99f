// Replaces window.print by a request to the program and reports every print flow: who
// started it, and how long the dialog lived. Frames hand their reports to the top window,
// which drops those of other origins.
(function () {
  const w = window as any;
  if (w.__zps) return;
  w.__zps = 1;
  const post = (() => {
    try {
      const h = w.webkit.messageHandlers.zvpage;
      const p = h.postMessage.bind(h);
      return (m: object) => { try { p(JSON.stringify(m)); } catch (e) {} };
    } catch (e) { return (_m: object) => {}; }
  })();
  let isTop = false;
  try { isTop = window.top === window; } catch (e) { isTop = false; }
  const origin = () => { try { return String(location.origin); } catch (e) { return ""; } };
  const callers = (): { n: number; text: string } => {
    try {
      const stack = String(new Error().stack || "");
      const frames = stack.split("\n").filter((l) => /^\s+at /.test(l) || /@/.test(l));
      let text = frames.slice(2, 6).map((l) => l.trim()).join(" | ");
      text = text.replace(/https?:\/\/[^\s)]+/g, (u) => u.slice(-70));
      return { n: frames.length, text: text.slice(0, 400) };
    } catch (e) { return { n: 0, text: "" }; }
  };
  const report = (src: string, extra: Record<string, unknown>) => {
    const m: Record<string, unknown> = { t: "print", top: isTop, o: origin(), src, ...extra };
    if (isTop) { post(m); return; }
    if (src !== "call" && src !== "call-other" && src !== "script") return;
    let html = "", base = "", title = "";
    try { html = document.documentElement ? document.documentElement.outerHTML : ""; } catch (e) {}
    try { base = document.baseURI; title = document.title; } catch (e) {}
    const framed = { ...m, via: src, src: "frame", html, base, title };
    try { window.top!.postMessage({ __zprint: framed }, "*"); } catch (e) {}
  };
  let lastStart = -1;
  const before = () => {
    lastStart = Date.now();
    const c = callers();
    report(c.n > 2 ? "script" : "browser", { callers: c.text });
  };
  const after = () => report("after", { dt: lastStart < 0 ? -1 : Date.now() - lastStart });
  const onMessage = (e: MessageEvent) => {
    const d = e.data;
    if (!d || typeof d !== "object" || !("__zprint" in d)) return;
    if (e.origin !== origin()) { post({ t: "print", top: true, o: origin(), src: "frame-dropped", callers: String(e.origin) }); return; }
    if (d.__zprint && typeof d.__zprint === "object") post(d.__zprint);
  };
  const install = () => {
    window.addEventListener("beforeprint", before);
    window.addEventListener("afterprint", after);
    if (isTop) window.addEventListener("message", onMessage);
    w.__zpi = (w.__zpi || 0) + 1;
  };
  w.print = function (this: any) {
    const c = callers();
    report(this && this !== window && this.window === this ? "call-other" : "call", { callers: c.text });
  };
  const proto = Document.prototype as any;
  for (const name of ["open", "write", "writeln"]) {
    const real = proto[name];
    if (typeof real !== "function") continue;
    proto[name] = function (this: Document, ...args: unknown[]) {
      const wasLoading = this.readyState;
      const result = real.apply(this, args);
      try { if (this === document && (name === "open" || wasLoading === "complete")) install(); } catch (e) {}
      return result;
    };
  }
  install();
})();
