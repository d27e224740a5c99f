// Turns target="_blank" links and window.open calls into new tabs of the program, keeps
// real popup windows for sign-in flows and sized popups, and hands popup prints to the
// program. __SIGNIN_MARKERS__ is the program's sign-in table, filled in when it is built.
declare const __SIGNIN_MARKERS__: string[];
(function (signin: string[]) {
  const w = window as any;
  if (w.__zopen) return;
  w.__zopen = 1;
  const post = (() => {
    try {
      const h = w.webkit.messageHandlers.zvpage;
      const p = h.postMessage.bind(h);
      return (m: object) => { p(JSON.stringify(m)); };
    } catch (e) { return null; }
  })();
  let isTop = false;
  try { isTop = window.top === window; } catch (e) { isTop = false; }
  let diag = false;
  try { diag = !!localStorage.getItem("z_open_diag"); } catch (e) {}
  const say = (...words: unknown[]) => {
    if (!diag) return;
    const msg = words.map(String).join(" ");
    try { console.log("[z-open]", msg); } catch (e) {}
    if (isTop && post) { try { post({ t: "zdiag", msg }); } catch (e) {} }
  };
  const realOpen = window.open.bind(window);
  const acceptable = (u: string) => /^https?:/i.test(u);
  const absolute = (u: unknown) => { try { return new URL(String(u), document.baseURI).href; } catch (e) { return String(u); } };
  const askTab = (u: string): boolean => {
    try {
      if (isTop) { if (!post) return false; post({ t: "newtab", url: u }); return true; }
      window.top!.postMessage({ __znewtab: u }, "*");
      return true;
    } catch (e) { return false; }
  };
  const go = (v: unknown): boolean => {
    if (v === undefined || v === null) return false;
    const u = absolute(v);
    return !!u && u !== "about:blank" && acceptable(u) && askTab(u);
  };
  const relay = (m: object) => {
    try { if (isTop) { if (post) post(m); } else window.top!.postMessage({ __zrelay: m }, "*"); } catch (e) {}
  };
  const metaRefresh = /http-equiv\s*=\s*["']?refresh["']?[^>]*?content\s*=\s*["'][^"']*?url\s*=\s*([^"'>]*)/i;
  const handleWritten = (text: string): boolean => {
    const m = metaRefresh.exec(String(text));
    if (!m) return false;
    const u = m[1].replace(/&amp;/g, "&").replace(/&#39;/g, "'").replace(/&quot;/g, '"').trim();
    say("written meta refresh ->", u);
    return go(u);
  };
  const hookPrint = (p: any) => {
    try {
      if (!p || p.closed) return p;
      try {
        Object.defineProperty(p, "print", { configurable: true, writable: true,
          value: () => { say("popup print"); relay({ t: "popup-print" }); } });
        relay({ t: "popup-hooked", top: isTop });
      } catch (e) { relay({ t: "popup-hooked", top: isTop, err: String(e) }); }
    } catch (e) {}
    return p;
  };
  const stub = (): any => {
    let doc: any;
    try { doc = document.implementation.createHTMLDocument(""); } catch (e) {
      doc = { write() {}, writeln() {}, close() {}, open() {}, createElement() { return null; } };
    }
    for (const name of ["write", "writeln"]) {
      const real = doc[name];
      doc[name] = function (...args: unknown[]) {
        if (handleWritten(args.join(""))) return;
        try { return real.apply(doc, args); } catch (e) {}
      };
    }
    const s: any = {
      closed: false, opener: null, name: "", length: 0, frames: [],
      close() { s.closed = true; }, focus() {}, blur() {}, postMessage() {}, moveTo() {}, resizeTo() {},
      scrollTo() {}, scrollBy() {}, print() {}, addEventListener() {}, removeEventListener() {},
      dispatchEvent() { return true; },
      setTimeout: window.setTimeout.bind(window), clearTimeout: window.clearTimeout.bind(window),
      setInterval: window.setInterval.bind(window), clearInterval: window.clearInterval.bind(window),
      navigator: window.navigator, screen: window.screen, document: doc,
    };
    s.self = s.window = s.top = s.parent = s;
    const loc = {
      assign: (v: unknown) => { go(v); }, replace: (v: unknown) => { go(v); }, reload() {},
      toString: () => "",
      get href() { return ""; }, set href(v: string) { go(v); },
    };
    Object.defineProperty(s, "location", { get: () => loc, set: (v: unknown) => { say("stub location =", v); go(v); } });
    return s;
  };
  w.open = function (url?: string | URL, name?: string, features?: string) {
    const args = arguments as any;
    say("window.open", url, name, features);
    try {
      const f = String(features || "").toLowerCase();
      const u = url === undefined || url === null ? "" : String(url);
      const lower = u.toLowerCase();
      if (/width|height|popup/.test(f) || signin.some((m) => lower.indexOf(m) >= 0)) {
        return hookPrint(realOpen.apply(window, args));
      }
      if (u !== "" && u !== "about:blank") {
        if (go(u)) return stub();
        return realOpen.apply(window, args);
      }
      let active = false;
      try { active = !!(navigator as any).userActivation.isActive; } catch (e) {}
      say("blank open, userActivation=", active);
      if (active) {
        try {
          const p: any = realOpen.apply(window, args);
          if (p) {
            say("blank open -> real window");
            try {
              const d = p.document;
              for (const n of ["write", "writeln"]) {
                const real = d[n];
                d[n] = function (...a: unknown[]) {
                  if (handleWritten(a.join(""))) { try { p.close(); } catch (e) {} return; }
                  return real.apply(d, a);
                };
              }
            } catch (e) {}
            return hookPrint(p);
          }
        } catch (e) {}
      }
      return stub();
    } catch (e) {
      try { return realOpen.apply(window, args); } catch (e2) { return null; }
    }
  };
  document.addEventListener("mousedown", () => { if (isTop && post) { try { post({ t: "cb" }); } catch (e) {} } }, true);
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) return;
    const t = e.target as any;
    const a = t && t.closest ? t.closest("a[href]") : null;
    say("click", a ? a.href : "(no anchor)", a ? a.getAttribute("target") || "(no target)" : "");
    if (!a || String(a.getAttribute("target") || "").toLowerCase() !== "_blank" || a.hasAttribute("download")) return;
    if (!acceptable(a.href)) return;
    if (askTab(a.href)) e.preventDefault();
  });
  if (isTop) {
    window.addEventListener("message", (e) => {
      const d = e.data;
      if (!d || typeof d !== "object" || !post) return;
      // Only frames of this page relay, never another window.
      let fromFrame = false;
      try { for (let i = 0; i < window.frames.length; i++) if (window.frames[i] === e.source) fromFrame = true; } catch (x) {}
      if (!fromFrame) return;
      try {
        if (typeof d.__znewtab === "string" && acceptable(d.__znewtab)) post({ t: "newtab", url: d.__znewtab });
        else if (d.__zrelay && typeof d.__zrelay === "object" &&
                 (d.__zrelay.t === "popup-print" || d.__zrelay.t === "popup-hooked")) post(d.__zrelay);
      } catch (x) {}
    });
  }
})(__SIGNIN_MARKERS__);
