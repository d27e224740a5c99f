// The password probe of tab pages. Runs in the isolated world, so a page can neither call
// its fill functions nor forge its reports. It finds the sign-in fields (through open
// shadow roots and same-origin frames), tells the program when they change ("scan"),
// fills what the program hands it only into a document of the origin the fill was meant
// for, reports a sent sign-in once ("submit") and asks for a strong password when a
// new-password box takes the focus ("pwgen"). Only the top document's instance acts:
// instances in frames only hand a frame of the top's origin to it as the frame starts, so
// a cross-origin frame is never filled or heard.
//
// Only the user's own choice in the program fills: the toolbar's key, a pick from its
// list, the page's context menu. Nothing the page shows or does (a press on its banner, a
// key, a focus, an event it makes) puts a saved password in, and nothing goes in as the
// page loads: a scan only lets the program offer the sign-in in its toolbar. What a person
// can see only chooses which boxes the user's fill goes into. A sign-in is reported only
// with what the user entered (keys, a paste or a drop of what did not start in this page,
// or our own fill), never with values the page's script put in.
//
// Every listener is on the window, in the capture phase, added before any script of the
// page runs: the page's own listeners hear each event after the probe has.
(function () {
  const w = window as any;
  if (w.__zpw) return;
  w.__zpw = 1;
  // The page's world tells of the clipboard's own calls (clipboard_note.ts) by an event on an
  // element no page script holds, handed over here at the document's start: the first one
  // offered is the note's, and only its events count.
  let clipNoted = () => {};
  {
    let taken = false;
    const ask = () => { try { window.dispatchEvent(new Event("zvclipnote-ask")); } catch (e) {} };
    const take = (e: Event) => {
      const note = (e as MouseEvent).relatedTarget;
      if (taken || !note) return;
      taken = true;
      window.removeEventListener("zvclipnote-element", take, true);
      window.removeEventListener("zvclipnote-here", ask, true);
      note.addEventListener("zvclipboardwrite", () => clipNoted(), true);
    };
    window.addEventListener("zvclipnote-element", take, true);
    window.addEventListener("zvclipnote-here", ask, true);
    ask();
  }
  const isTop = (() => { try { return window.top === window; } catch (e) { return false; } })();
  // A frame of the top document's origin is listened to from its own start. Any other frame
  // only tells the program when it writes the clipboard: what it puts there is the page's.
  if (!isTop) {
    try {
      const top = window.top as any;
      if (top.location.origin === location.origin && typeof top.__zpwHook === "function") {
        top.__zpwHook(window);
        clipNoted = () => { try { top.__zpwClipNoted(); } catch (e) {} };
        return;
      }
    } catch (e) {}
    let told = false;
    const wrote = () => {
      if (told) return;
      told = true;
      try { w.webkit.messageHandlers.zviso.postMessage(JSON.stringify({ t: "clip", wrote: true, frame: true })); } catch (e) {}
    };
    for (const kind of ["copy", "cut"]) window.addEventListener(kind, (e) => { if (e.isTrusted) wrote(); }, true);
    clipNoted = wrote;
    return;
  }

  const DOC = (() => {
    const b = new Uint8Array(16);
    crypto.getRandomValues(b);
    return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  })();
  const MAX_NODES = 15000, MAX_DEPTH = 32, RECENT_PW_MS = 60000, REARM_MS = 900, MAX_REARMS = 2;
  const USER_WORDS = /user|login|email|e-mail|mail|account|ident|name|benutzer|utilisateur|usuario|utente/i;
  const ANTI_WORDS = /search|query|find|code|otp|captcha|coupon|promo|voucher|zip|postal|city|address|phone|amount/i;
  const SIGNIN_CLICK = /log\s*in|sign\s*in|continue|next|submit|sign\s*on|anmelden|connexion|entrar|accedi/;

  const post = (m: any) => {
    try { w.webkit.messageHandlers.zviso.postMessage(JSON.stringify(m)); } catch (e) {}
  };

  type Walk = { inputs: HTMLInputElement[]; roots: ShadowRoot[]; nodes: number; shadow: number; frames: number; overrun: boolean };
  // The open shadow roots of the top document the last walk went through.
  let shadowRoots: ShadowRoot[] = [];
  const walk = (): Walk => {
    const out: Walk = { inputs: [], roots: [], nodes: 0, shadow: 0, frames: 0, overrun: false };
    const visit = (root: Node, depth: number) => {
      if (depth > MAX_DEPTH) return;
      const it = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
      let n: Node | null = it.nextNode();
      while (n) {
        if (++out.nodes > MAX_NODES) { out.overrun = true; return; }
        const el = n as Element;
        if (el.tagName === "INPUT") out.inputs.push(el as HTMLInputElement);
        const sr = (el as any).shadowRoot as ShadowRoot | null;
        if (sr) { out.shadow++; out.roots.push(sr); visit(sr, depth + 1); }
        if (el.tagName === "IFRAME" || el.tagName === "FRAME") {
          let doc: Document | null = null;
          try { doc = (el as HTMLIFrameElement).contentDocument; } catch (e) { doc = null; }
          // Same-origin frames only: a frame of another origin gives no document.
          if (doc && doc.documentElement) {
            let same = false;
            try { same = doc.defaultView!.location.origin === location.origin; } catch (e) { same = false; }
            if (same) { out.frames++; hook(doc.defaultView!); visit(doc.documentElement, depth + 1); }
          }
        }
        if (out.overrun) return;
        n = it.nextNode();
      }
    };
    if (document.documentElement) visit(document.documentElement, 0);
    shadowRoots = out.roots.filter((r) => r.host.ownerDocument === document);
    return out;
  };

  const visible = (el: HTMLElement) => {
    try {
      if (el.hidden || (el as HTMLInputElement).disabled) return false;
      const r = el.getClientRects();
      if (!r.length) return false;
      const cs = el.ownerDocument.defaultView!.getComputedStyle(el);
      return cs.visibility !== "hidden" && cs.display !== "none";
    } catch (e) { return false; }
  };
  // How much of a box a person can see, from 0 to 1: none unless it is rendered in the top
  // document, of a useful size, its centre in the viewport (not somewhere the user would have
  // to scroll to), not faded out (by its own or an ancestor's opacity or opacity filter) and
  // not under a mask; then the share of points spread over it where nothing that paints lies
  // over it. Clipping (a clip path, a clip, an ancestor's overflow) and covering show in what
  // those points hit. The points are the centre, a 3 x 3 grid and one at random in each cell
  // of a finer grid, drawn anew at each look: a page cannot leave slits or holes in a cover
  // just where they fall.
  const MIN_W = 20, MIN_H = 10, MIN_OPACITY = 0.5, GRID = [1 / 6, 1 / 2, 5 / 6], FINE_X = 6, FINE_Y = 4;
  const imageValues = (cs: CSSStyleDeclaration, names: string[]) =>
    names.map((name) => (cs.getPropertyValue(name) || "").trim()).filter((v) => v !== "" && v !== "none");
  const MASKS = ["mask-image", "-webkit-mask-image", "-webkit-mask-box-image-source"];
  // A mask's effect can't be read from the style, and the engine's hit test passes through
  // it (as through a clip path drawn by the page's own SVG): a box under one counts as unseen.
  const masked = (cs: CSSStyleDeclaration) =>
    imageValues(cs, MASKS).length > 0 || /url\(/i.test(cs.getPropertyValue("clip-path") || "");
  // A mask made only of gradients of fully transparent colours paints nothing of what it masks.
  const clearMask = (cs: CSSStyleDeclaration) => {
    const values = imageValues(cs, MASKS);
    if (!values.length) return false;
    return values.every((v) => {
      if (/url\(|image\(|element\(|cross-fade\(|#[0-9a-f]/i.test(v) || !/gradient\(/i.test(v)) return false;
      const colours = v.match(/rgba?\([^)]*\)|transparent/gi) || [];
      return colours.length > 0 && colours.every((c) => {
        if (/^transparent$/i.test(c)) return true;
        const parts = c.slice(c.indexOf("(") + 1, -1).split(/[\s,/]+/).filter((x) => x !== "");
        return parts.length === 4 && parseFloat(parts[3]) === 0;
      });
    });
  };
  // What a filter leaves of the opacity: the product of its opacity() steps, each 0 to 1.
  // A filter drawn by the page's own SVG can make anything transparent and its effect can't
  // be read from the style: a box under one counts as unseen, so a plain form is chosen first.
  const filterOpacity = (filter: string) => {
    if (/url\(/i.test(filter || "")) return 0;
    let left = 1;
    for (const m of (filter || "").matchAll(/opacity\(\s*([-+.\deE]+)(%?)\s*\)/g)) {
      const v = parseFloat(m[1]) / (m[2] ? 100 : 1);
      left *= Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
    }
    return left;
  };
  const parentOf = (n: Element): Element | null => {
    const up: Node | null = n.parentNode;
    return up && (up as ShadowRoot).host && up.nodeType === 11 ? (up as ShadowRoot).host : n.parentElement;
  };
  const samplePoints = (r: DOMRect): [number, number][] => {
    const points: [number, number][] = [[r.left + r.width / 2, r.top + r.height / 2]];
    for (const fy of GRID) for (const fx of GRID) points.push([r.left + r.width * fx, r.top + r.height * fy]);
    for (let j = 0; j < FINE_Y; j++)
      for (let i = 0; i < FINE_X; i++)
        points.push([r.left + (r.width * (i + Math.random())) / FINE_X, r.top + (r.height * (j + Math.random())) / FINE_Y]);
    return points;
  };
  const shown = (el: HTMLInputElement) => {
    try {
      if (el.ownerDocument !== document || !visible(el)) return 0;
      const r = el.getBoundingClientRect();
      if (r.width < MIN_W || r.height < MIN_H) return 0;
      const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
      if (cx < 0 || cy < 0 || cx >= innerWidth || cy >= innerHeight) return 0;
      let opacity = 1;
      for (let n: Element | null = el; n; n = parentOf(n)) {
        const cs = getComputedStyle(n);
        const own = parseFloat(cs.opacity || "1");
        opacity *= (Number.isFinite(own) ? own : 0) * filterOpacity(cs.filter);
        if (cs.visibility === "hidden" || cs.display === "none" || masked(cs)) return 0;
        // The root's and the body's overflow belong to the viewport, checked above.
        if (n !== el && n !== document.documentElement && n !== document.body && cs.overflow !== "visible") {
          const o = n.getBoundingClientRect();
          const w = Math.min(o.right, r.right) - Math.max(o.left, r.left);
          const h = Math.min(o.bottom, r.bottom) - Math.max(o.top, r.top);
          if (w < MIN_W || h < MIN_H) return 0;
        }
      }
      if (opacity < MIN_OPACITY) return 0;
      const points = samplePoints(r);
      return onTop(el, points).filter((hit) => hit).length / points.length;
    } catch (e) { return 0; }
  };
  // Whether an element lying over the box at a point hides it there: it paints something of
  // its own (a background, a border, a shadow, text, an image, a control, generated content)
  // and is not made see-through by its opacity, an opacity filter or a clear mask (its own or
  // that of an ancestor that does not also hold the box). A mask or a clip path of the page's
  // own SVG is taken to leave the cover whole.
  const REPLACED = /^(IMG|SVG|CANVAS|VIDEO|IFRAME|EMBED|OBJECT|INPUT|TEXTAREA|SELECT|BUTTON|PICTURE|METER|PROGRESS)$/i;
  const opaqueColour = (c: string) => {
    const m = /rgba?\(([^)]*)\)/i.exec(c || "");
    if (!m) return !!c && !/^transparent$/i.test(c);
    const parts = m[1].split(/[\s,/]+/).filter((x) => x !== "");
    return parts.length < 4 || parseFloat(parts[3]) > 0;
  };
  const paintsItself = (c: Element) => {
    const cs = getComputedStyle(c);
    if (REPLACED.test(c.tagName) || opaqueColour(cs.backgroundColor) || imageValues(cs, ["background-image"]).length) return true;
    if ((cs.boxShadow || "none") !== "none" || (cs.backdropFilter || (cs as any).webkitBackdropFilter || "none") !== "none") return true;
    for (const side of ["top", "right", "bottom", "left"]) {
      const style = cs.getPropertyValue("border-" + side + "-style");
      if (style !== "none" && style !== "hidden" && parseFloat(cs.getPropertyValue("border-" + side + "-width")) > 0 &&
          opaqueColour(cs.getPropertyValue("border-" + side + "-color"))) return true;
    }
    if (cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) > 0) return true;
    for (const pseudo of ["::before", "::after"]) {
      const content = getComputedStyle(c, pseudo).content;
      if (content && content !== "none" && content !== "normal") return true;
    }
    for (const child of Array.from(c.childNodes)) if (child.nodeType === 3 && (child.textContent || "").trim()) return true;
    return false;
  };
  const hides = (c: Element, el: Element) => {
    if (!paintsItself(c)) return false;
    let opacity = 1;
    for (let n: Element | null = c; n && !n.contains(el); n = parentOf(n)) {
      const cs = getComputedStyle(n);
      const own = parseFloat(cs.opacity || "1");
      opacity *= (Number.isFinite(own) ? own : 0) * filterOpacity((cs.filter || "").replace(/url\([^)]*\)/gi, ""));
      if (clearMask(cs)) return false;
    }
    return opacity >= MIN_OPACITY;
  };
  // The engine's hit test passes through whatever a page makes untouchable; for the probe's
  // own test everything is touchable for a moment. What a style sheet cannot reach (the
  // element's own important style, inert) is weighed as a cover wherever it lies.
  const TOUCHABLE = (() => {
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync("*,*::before,*::after{pointer-events:auto!important}");
      return sheet;
    } catch (e) { return null; }
  })();
  // For each point: whether the box (or its label) shows there, under nothing that hides it.
  const onTop = (el: HTMLInputElement, points: [number, number][]) => {
    const roots: (Document | ShadowRoot)[] = [document, ...shadowRoots];
    if (TOUCHABLE) for (const root of roots) { try { root.adoptedStyleSheets = [...root.adoptedStyleSheets, TOUCHABLE]; } catch (e) {} }
    let stacks: Element[][] = [];
    try {
      const root = el.getRootNode() as Document | ShadowRoot;
      stacks = points.map(([x, y]) => {
        if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return [];
        return root.elementsFromPoint ? root.elementsFromPoint(x, y) : document.elementsFromPoint(x, y);
      });
    } finally {
      if (TOUCHABLE) {
        for (const root of roots) {
          try { root.adoptedStyleSheets = root.adoptedStyleSheets.filter((sheet) => sheet !== TOUCHABLE); } catch (e) {}
        }
      }
    }
    const covers: DOMRect[] = [];
    for (const root of roots) {
      for (const c of Array.from(root.querySelectorAll("[inert],[style*='pointer-events' i]"))) {
        if (c === el || c.contains(el) || el.contains(c)) continue;
        const st = (c as HTMLElement).style;
        if (!c.hasAttribute("inert") && !(st && st.getPropertyValue("pointer-events") === "none" &&
            st.getPropertyPriority("pointer-events") === "important")) continue;
        if (hides(c, el)) covers.push(c.getBoundingClientRect());
      }
    }
    const weighed = new Map<Element, boolean>();
    const hidesHere = (c: Element) => {
      if (!weighed.has(c)) weighed.set(c, hides(c, el));
      return weighed.get(c)!;
    };
    return stacks.map((stack, i) => {
      let reached = false;
      for (const hit of stack) {
        const label = hit.closest ? hit.closest("label") as HTMLLabelElement | null : null;
        if (hit === el || el.contains(hit) || (!!label && label.control === el)) { reached = true; break; }
        if (hidesHere(hit)) break;
      }
      if (!reached) return false;
      const [x, y] = points[i];
      return !covers.some((b) => x >= b.left && x < b.right && y >= b.top && y < b.bottom);
    });
  };
  const isPw = (el: HTMLInputElement) => (el.type || "").toLowerCase() === "password";
  const textish = (el: HTMLInputElement) => {
    const t = (el.getAttribute("type") || "").toLowerCase();
    return t === "" || t === "text" || t === "email" || t === "tel";
  };
  const score = (el: HTMLInputElement) => {
    const words = [el.name, el.id, el.getAttribute("autocomplete") || "", el.placeholder,
      el.getAttribute("aria-label") || ""].join(" ");
    let s = 0;
    if ((el.getAttribute("autocomplete") || "").toLowerCase() === "username") s += 4;
    if ((el.type || "").toLowerCase() === "email") s += 2;
    if (USER_WORDS.test(words)) s += 2;
    if (ANTI_WORDS.test(words)) s -= 4;
    return s;
  };

  type Fields = { pw: HTMLInputElement | null; pws: HTMLInputElement[]; user: HTMLInputElement | null; walk: Walk };
  const fields = (shows: (el: HTMLInputElement) => boolean = visible, wk: Walk = walk()): Fields => {
    const pws = wk.inputs.filter((el) => isPw(el) && shows(el));
    const pw = pws[0] || null;
    let user: HTMLInputElement | null = null, best = -1;
    for (const el of wk.inputs) {
      if (!textish(el) || !shows(el)) continue;
      // The user-name box comes before the password box, when there is one.
      if (pw && (el.compareDocumentPosition(pw) & Node.DOCUMENT_POSITION_FOLLOWING) === 0 &&
          el.ownerDocument === pw.ownerDocument) continue;
      const s = score(el);
      if (s > best && s >= 0) { best = s; user = el; }
    }
    if (!pw && user && score(user) < 4) user = null;
    return { pw, pws, user, walk: wk };
  };

  const setVal = (el: HTMLInputElement, v: string) => {
    try {
      const d = Object.getOwnPropertyDescriptor((el.ownerDocument.defaultView as any).HTMLInputElement.prototype, "value");
      d!.set!.call(el, v);
    } catch (e) { el.value = v; }
    entered.set(el, { value: el.value, pw: isPw(el) });
    if (isPw(el) && el.value) { typedPw = el.value; noteTyped(); }
    try {
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
    } catch (e) {}
  };
  const originOf = (el: Element) => { try { return el.ownerDocument.defaultView!.location.origin; } catch (e) { return ""; } };

  let lastPwSeen = 0, lastSig = "", overruns = 0, parked = false;
  let rearms = 0, lastFill: { u: string; p: string; origin: string } | null = null;

  // The boxes the user's fill goes into: those a person can see, when there are such;
  // otherwise any the user can reach (one further down the page, one in a frame of the
  // page's origin). Seeing decides only where the fill goes, never whether it comes.
  // Where two forms compete, the one that shows more takes the fill (the first of those that
  // show as much); a name box goes with the password box's own form when it has one.
  const chosen = (): Fields => {
    const reached = fields(visible);
    const shares = new Map<HTMLInputElement, number>();
    const share = (el: HTMLInputElement) => {
      if (!shares.has(el)) shares.set(el, shown(el));
      return shares.get(el)!;
    };
    let pw: HTMLInputElement | null = null;
    for (const el of reached.walk.inputs) if (isPw(el) && visible(el) && share(el) > (pw ? share(pw) : 0)) pw = el;
    let user: HTMLInputElement | null = null;
    let best: number[] = [];
    const better = (a: number[], b: number[]) => {
      for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i] > b[i];
      return false;
    };
    for (const el of reached.walk.inputs) {
      if (!textish(el) || !visible(el)) continue;
      if (pw && ((el.compareDocumentPosition(pw) & Node.DOCUMENT_POSITION_FOLLOWING) === 0 ||
          el.ownerDocument !== pw.ownerDocument)) continue;
      const s = score(el);
      // How much shows is weighed last: it is the costly part.
      if (s < 0 || share(el) === 0) continue;
      const key = pw ? [pw.form && el.form === pw.form ? 1 : 0, s, share(el)] : [share(el), s];
      if (!user || better(key, best)) { user = el; best = key; }
    }
    if (!pw && user && score(user) < 4) user = null;
    const seen: Fields = { pw, pws: pw ? [pw] : [], user, walk: reached.walk };
    return seen.pw || (!reached.pw && seen.user) ? seen : reached;
  };

  // The user pressed the key, picked a sign-in or chose the menu's fill; `focused`: the box
  // with the focus first. The answer says whether the boxes hold the sign-in afterwards: its
  // password in the password box, or its name in the name box of a form without one.
  const doFill = (u: string, p: string, origin: string, focused: boolean) => {
    const f = chosen();
    let ok = false;
    const mine = (el: HTMLInputElement | null) => !!el && originOf(el) === origin;
    const holds = (el: HTMLInputElement | null, v: string) => mine(el) && el!.value === v;
    const answer = () => post({ t: "filled", ok, manual: true, hadPw: !!f.pw, hadUser: !!f.user });
    if (location.origin !== origin && !mine(f.pw) && !mine(f.user)) {
      answer();
      return false;
    }
    const active = document.activeElement as HTMLInputElement | null;
    if (focused && active && active.tagName === "INPUT" && originOf(active) === origin && (isPw(active) || textish(active))) {
      if (isPw(active)) {
        setVal(active, p);
        if (f.user && mine(f.user) && !f.user.value && u) setVal(f.user, u);
        ok = holds(active, p);
      } else {
        setVal(active, u);
        if (f.pw && mine(f.pw) && !f.pw.value) setVal(f.pw, p);
        ok = f.pw && mine(f.pw) ? holds(f.pw, p) : holds(active, u);
      }
    } else {
      if (f.user && mine(f.user) && !f.user.value && u) setVal(f.user, u);
      if (f.pw && mine(f.pw) && !f.pw.value) setVal(f.pw, p);
      ok = f.pw ? holds(f.pw, p) : !!u && holds(f.user, u);
    }
    answer();
    return ok;
  };
  // A page that empties its password box after the user's fill gets it again, twice at most.
  const rearm = () => {
    setTimeout(() => {
      if (!lastFill || rearms >= MAX_REARMS) return;
      const f = chosen();
      if (f.pw && !f.pw.value && originOf(f.pw) === lastFill.origin) {
        rearms++;
        doFill(lastFill.u, lastFill.p, lastFill.origin, false);
        rearm();
      }
    }, REARM_MS);
  };
  // What this script filled, taken out for another sign-in the user asks for; what the user
  // typed, or the page changed, stays.
  const takeOursOut = (u: string, p: string, origin: string) => {
    if (!lastFill || lastFill.origin !== origin || (lastFill.u === u && lastFill.p === p)) return;
    const f = chosen();
    const ours = !!f.pw && originOf(f.pw) === origin && f.pw.value === lastFill.p &&
      (!f.user || (originOf(f.user) === origin && f.user.value === lastFill.u));
    if (ours) {
      if (f.user) setVal(f.user, "");
      setVal(f.pw!, "");
    }
  };
  const strings = (u: any, p: any, origin: any) => typeof u === "string" && typeof p === "string" && typeof origin === "string";
  // The key pressed or a sign-in picked: the user's own request always fills the empty
  // boxes, however often the page was refilled before, and starts the refills anew.
  w.__zfillAsked = (u: any, p: any, origin: any) => {
    if (!strings(u, p, origin)) return false;
    takeOursOut(u, p, origin);
    const ok = doFill(u, p, origin, false);
    if (!ok) return false;
    lastFill = { u, p, origin };
    rearms = 0;
    rearm();
    return ok;
  };
  // The menu's fill, on the box the user opened it on: that box first.
  w.__zfillFocused = (u: any, p: any, origin: any) => strings(u, p, origin) && doFill(u, p, origin, true);
  // Our own fill of a generated password: what it wrote counts as the user's.
  w.__zentered = (el: any) => {
    if (el && el.tagName === "INPUT" && typeof el.value === "string") {
      entered.set(el, { value: el.value, pw: isPw(el) });
      if (isPw(el) && el.value) { typedPw = el.value; noteTyped(); }
    }
  };

  const scan = () => {
    if (parked) return;
    const f = fields();
    if (f.walk.overrun) {
      if (++overruns >= 3) {
        parked = true;
        post({ t: "scan-parked", nodes: f.walk.nodes, shadow: f.walk.shadow, frames: f.walk.frames });
        return;
      }
    }
    if (f.pw) lastPwSeen = Date.now();
    const fillable = !!f.pw || (!!f.user && (f.user.getAttribute("autocomplete") || "").toLowerCase() === "username");
    const sig = [!!f.pw, f.pw ? !f.pw.value : false, !!f.user, f.user ? !f.user.value : false].join("|");
    if (sig === lastSig) return;
    lastSig = sig;
    post({ t: "scan", pw: !!f.pw, user: !!f.user, fillable, inputs: f.walk.inputs.length,
      shadow: f.walk.shadow, frames: f.walk.frames });
  };
  let scanTimer: any = null;
  const soon = () => { if (!scanTimer && !parked) scanTimer = setTimeout(() => { scanTimer = null; scan(); }, 250); };

  // Capture: what the user entered into each box (keys, a paste or a drop, or our own
  // fill), the last password so entered and, while a sign-in shows, the last name. A change
  // is the user's only when the engine made it (a script's event is not) right after the
  // user's key, paste or drop in that box, and the box's new value is its value before that
  // act with exactly what the act put in: a page's listener that changed the box in between
  // (its type, its value, the key's letter) makes the box count as not typed. It counts as a
  // password typed only when it was a password box before the act and held nothing, or the
  // user's own password, or nothing of what it held is left.
  type Entered = { value: string; pw: boolean };
  const entered = new WeakMap<HTMLInputElement, Entered>();
  type Before = { how: string; pw: boolean; value: string; own: boolean; key: string; dead: boolean; text: string };
  const before = new WeakMap<HTMLInputElement, Before>();
  let typedPw = "", typedUser = "", typedSent = false, sentPw = "", sentUser = "", afterDeadKey = false;
  // Tells the program, once a document, that the user entered a password here: a report
  // from this document is credited to the origin the tab showed at that moment.
  const noteTyped = () => {
    if (typedSent) return;
    typedSent = true;
    post({ t: "typed", doc: DOC, origin: location.origin });
  };
  const target = (e: Event) => (e.composedPath ? e.composedPath()[0] : e.target) as HTMLInputElement;
  // The user's own value of a box ("" when the box holds anything else); `pw`: only one
  // entered as a password.
  const own = (el: HTMLInputElement | null, pw = false) => {
    const r = el ? entered.get(el) : undefined;
    return el && r && el.value && r.value === el.value && (r.pw || !pw) ? el.value : "";
  };
  // A drag this page began (until the engine says it ended) and a clipboard a document of
  // the program's views wrote (a copy or a cut in any tab or frame, a page's script's or the
  // user's; the program keeps the note, and tells every document of it): their text started
  // in a page. Until the program has told this document whether one wrote it, a paste counts
  // as the page's.
  let pageDrag = false, pageClipboard = false, clipboardTold = false;
  w.__zclipTold = (wrote: any) => {
    // Told false once another program put a text of its own there.
    pageClipboard = wrote === true;
    clipboardTold = true;
  };
  const pageWroteClipboard = () => {
    if (!pageClipboard) post({ t: "clip", wrote: true });
    pageClipboard = true;
  };
  // The clipboard's own calls, in this document or a frame of its origin.
  clipNoted = pageWroteClipboard;
  w.__zpwClipNoted = pageWroteClipboard;
  const snap = (how: string) => (e: Event) => {
    const el = target(e);
    if (!e.isTrusted || !el || el.tagName !== "INPUT") return;
    let key = "", text = "", dead = false;
    if (how === "key") {
      const k = e as KeyboardEvent;
      // An input method's keys: what they make is weighed at its composition.
      if (k.isComposing || k.keyCode === 229) return;
      key = k.key;
      dead = afterDeadKey;
      afterDeadKey = key === "Dead";
    } else if (how === "paste") {
      text = (e as ClipboardEvent).clipboardData?.getData("text/plain") || "";
    } else if (how === "drop") {
      text = (e as DragEvent).dataTransfer?.getData("text/plain") || "";
    }
    // What the page itself put on the clipboard or into the drag is the page's, not the
    // user's: what it puts in counts as not typed.
    const from = (how === "paste" && (pageClipboard || !clipboardTold)) || (how === "drop" && pageDrag) ? "page" : how;
    before.set(el, { how: from, pw: isPw(el), value: el.value, own: !el.value || !!own(el, true), key, dead, text });
  };
  // Whether `now` is `was` with one stretch of it (maybe none) replaced by `put`.
  const replaced = (was: string, now: string, put: string) => {
    const cut = was.length + put.length - now.length;
    if (cut < 0 || cut > was.length) return false;
    let head = 0, tail = 0;
    while (head < was.length && head < now.length && was[head] === now[head]) head++;
    while (tail < was.length && tail < now.length && was[was.length - 1 - tail] === now[now.length - 1 - tail]) tail++;
    for (let i = Math.min(head, was.length - cut); i >= 0; i--)
      if (was.length - i - cut <= tail && now.substr(i, put.length) === put) return true;
    return false;
  };
  // A box of one line takes a pasted text without its line breaks, or with them as spaces.
  const oneLine = (t: string) => [t, t.replace(/\r\n|\r|\n/g, ""), t.replace(/\r\n|\r|\n/g, " ")];
  // What the user's act could have put into the box with this input; none when the input is
  // not that act's (a script's insertion, an undo).
  const putBy = (b: Before, e: InputEvent): string[] | null => {
    const type = e.inputType || "";
    const data = typeof e.data === "string" ? e.data : "";
    switch (b.how) {
      case "key":
        if (type.startsWith("delete")) return b.key === "Backspace" || b.key === "Delete" ? [""] : null;
        if (type !== "insertText" || !data) return null;
        return data === b.key || (b.dead && Array.from(data).length === 1) ? [data] : null;
      case "paste": return type.startsWith("insertFromPaste") ? oneLine(b.text) : null;
      case "drop": return type === "insertFromDrop" ? oneLine(b.text) : null;
      case "cut": return type === "deleteByCut" ? [""] : null;
      case "compose": return type.includes("Composition") ? [data] : null;
    }
    return null;
  };
  const onInput = (e: Event) => {
    const el = target(e);
    if (!el || el.tagName !== "INPUT") return;
    soon();
    // A script's own input event changes nothing: what the box holds then is compared with
    // what the user entered when it is read.
    if (!e.isTrusted) return;
    const b = before.get(el);
    if (b && b.how !== "compose") before.delete(el);
    const now = el.value;
    const puts = b ? putBy(b, e as InputEvent) : null;
    if (!b || !puts || !puts.some((put) => replaced(b.value, now, put))) {
      entered.delete(el);
      return;
    }
    const pw = b.pw && (b.own || puts.includes(now));
    entered.set(el, { value: now, pw });
    if (pw) {
      if (now) { typedPw = now; lastPwSeen = Date.now(); noteTyped(); }
    } else if (!b.pw && textish(el) && now && lastPwSeen && Date.now() - lastPwSeen < RECENT_PW_MS) {
      typedUser = now;
    }
  };
  const report = () => {
    const f = fields();
    const recent = !!f.pw || (lastPwSeen > 0 && Date.now() - lastPwSeen < RECENT_PW_MS);
    const password = own(f.pw, true) || typedPw;
    if (!recent || !password) return;
    const username = own(f.user) || typedUser || "";
    // The Enter, the button and the form's own sending are one sign-in.
    if (password === sentPw && username === sentUser) return;
    sentPw = password; sentUser = username;
    post({ t: "submit", doc: DOC, origin: location.origin, username, password });
    typedPw = ""; typedUser = "";
  };
  const later = () => setTimeout(report, 20);
  const onClick = (e: Event) => {
    const el = target(e);
    const b = el && el.closest ? el.closest("button,input[type=submit],[role=button]") as HTMLElement | null : null;
    if (!b) return;
    const type = (b.getAttribute("type") || "").toLowerCase();
    const words = ((b as HTMLInputElement).value || b.textContent || "").toLowerCase();
    if (type === "submit" || SIGNIN_CLICK.test(words)) later();
  };
  // The strong-password offer, once a new-password box takes the focus.
  const onFocus = (e: Event) => {
    const el = target(e);
    if (el && el.tagName === "INPUT" && isPw(el) && /new-password/.test(el.getAttribute("autocomplete") || "")) {
      post({ t: "pwgen" });
    }
  };
  // Each window the probe reads (the top one and its same-origin frames) is listened to.
  const hooked = new WeakSet<Window>();
  const hook = (win: Window) => {
    if (hooked.has(win)) return;
    hooked.add(win);
    const on = (kind: string, f: (e: Event) => void) => win.addEventListener(kind, f, true);
    for (const [kind, how] of [["keydown", "key"], ["paste", "paste"], ["drop", "drop"], ["cut", "cut"],
      ["compositionstart", "compose"]]) on(kind, snap(how));
    on("dragstart", () => { pageDrag = true; });
    on("dragend", (e) => { if (e.isTrusted) pageDrag = false; });
    // A page's own copy event writes nothing: only the engine's (the user's keys, the page's
    // execCommand) does. The clipboard's own calls are told by the note (above).
    for (const kind of ["copy", "cut"]) on(kind, (e) => { if (e.isTrusted) pageWroteClipboard(); });
    on("input", onInput);
    // A sent form is reported before its navigation starts: a form sent by GET puts the
    // password into the next address, which must not be stored with it.
    on("submit", report);
    on("keydown", (e) => { if ((e as KeyboardEvent).key === "Enter") later(); });
    on("click", onClick);
    // A generated password goes into the top document only.
    if (win === window) on("focusin", onFocus);
  };
  w.__zpwHook = (win: any) => { try { if (win && win.location.origin === location.origin) hook(win); } catch (e) {} };
  hook(window);
  post({ t: "clip", wrote: false });
  window.addEventListener("beforeunload", report, true);
  window.addEventListener("pagehide", report, true);

  const start = () => {
    scan();
    try { new MutationObserver(soon).observe(document.documentElement, { childList: true, subtree: true, attributes: true }); } catch (e) {}
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
