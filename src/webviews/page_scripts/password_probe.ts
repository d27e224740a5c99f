// The password probe of tab pages. Runs in the isolated world, so a page can neither call
// its fill functions nor forge its reports. It finds the sign-in fields (through open
// shadow roots and same-origin frames), tells the program when they change ("scan"),
// fills what the program hands it only into a document of the origin the fill was meant
// for, reports a sent sign-in once ("submit") and asks for a strong password when a
// new-password box takes the focus ("pwgen"). Only the top document's instance acts:
// instances in frames stay silent, so a cross-origin frame is never filled or heard.
//
// Two roads fill. The user's own (the key, a pick from the list) goes into the boxes the
// user can reach. The one nobody asked for, at load, goes only into boxes a person can see
// and that were there when the page came: a page must not collect a sign-in through boxes
// it hides or slips in later. A sign-in is reported only with what the user entered (keys,
// a paste or a drop, or our own fill), never with values the page's script put in.
(function () {
  const w = window as any;
  if (w.__zpw) return;
  w.__zpw = 1;
  const isTop = (() => { try { return window.top === window; } catch (e) { return false; } })();
  if (!isTop) return;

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

  type Walk = { inputs: HTMLInputElement[]; nodes: number; shadow: number; frames: number; overrun: boolean };
  const walk = (): Walk => {
    const out: Walk = { inputs: [], nodes: 0, shadow: 0, frames: 0, overrun: false };
    const visit = (root: Node, depth: number) => {
      if (depth > MAX_DEPTH) return;
      const it = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
      let n: Node | null = it.nextNode();
      while (n) {
        if (++out.nodes > MAX_NODES) { out.overrun = true; return; }
        const el = n as Element;
        if (el.tagName === "INPUT") out.inputs.push(el as HTMLInputElement);
        const sr = (el as any).shadowRoot as ShadowRoot | null;
        if (sr) { out.shadow++; visit(sr, depth + 1); }
        if (el.tagName === "IFRAME" || el.tagName === "FRAME") {
          let doc: Document | null = null;
          try { doc = (el as HTMLIFrameElement).contentDocument; } catch (e) { doc = null; }
          // Same-origin frames only: a frame of another origin gives no document.
          if (doc && doc.documentElement) {
            let same = false;
            try { same = doc.defaultView!.location.origin === location.origin; } catch (e) { same = false; }
            if (same) { out.frames++; hook(doc); visit(doc.documentElement, depth + 1); }
          }
        }
        if (out.overrun) return;
        n = it.nextNode();
      }
    };
    if (document.documentElement) visit(document.documentElement, 0);
    noteArrivals(out.inputs);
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
  // What a person can see: rendered in the top document, of a useful size, inside the page
  // (its viewport or what scrolls into it), not faded out, and in the viewport the one thing
  // at its centre. Clipping, covering and clip paths show in what the centre hits.
  const MIN_W = 20, MIN_H = 10, MIN_OPACITY = 0.5;
  const seeable = (el: HTMLInputElement) => {
    try {
      if (el.ownerDocument !== document || !visible(el)) return false;
      const r = el.getBoundingClientRect();
      if (r.width < MIN_W || r.height < MIN_H) return false;
      const de = document.documentElement;
      const W = Math.max(de.scrollWidth, innerWidth), H = Math.max(de.scrollHeight, innerHeight);
      const left = r.left + scrollX, top = r.top + scrollY;
      if (left < 0 || top < 0 || left + r.width > W + 1 || top + r.height > H + 1) return false;
      let opacity = 1, clipped = false;
      for (let n: Element | null = el; n; ) {
        const cs = getComputedStyle(n);
        opacity *= parseFloat(cs.opacity || "1");
        if (cs.visibility === "hidden" || cs.display === "none") return false;
        if ((cs.clipPath && cs.clipPath !== "none") || (cs.clip && cs.clip !== "auto")) clipped = true;
        // The root's and the body's overflow belong to the viewport, checked above.
        if (n !== el && n !== document.documentElement && n !== document.body && cs.overflow !== "visible") {
          const o = n.getBoundingClientRect();
          const w = Math.min(o.right, r.right) - Math.max(o.left, r.left);
          const h = Math.min(o.bottom, r.bottom) - Math.max(o.top, r.top);
          if (w < MIN_W || h < MIN_H) return false;
        }
        const up: Node | null = n.parentNode;
        n = up && (up as ShadowRoot).host && up.nodeType === 11 ? (up as ShadowRoot).host : (n.parentElement);
      }
      if (opacity < MIN_OPACITY) return false;
      const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
      if (cx < 0 || cy < 0 || cx >= innerWidth || cy >= innerHeight) return !clipped;
      const root = el.getRootNode() as Document | ShadowRoot;
      const hit = (root.elementFromPoint ? root.elementFromPoint(cx, cy) : document.elementFromPoint(cx, cy)) as Element | null;
      if (!hit) return false;
      if (hit === el || el.contains(hit)) return true;
      const label = hit.closest ? hit.closest("label") as HTMLLabelElement | null : null;
      return !!label && label.control === el;
    } catch (e) { return false; }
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
  const fields = (shows: (el: HTMLInputElement) => boolean = visible): Fields => {
    const wk = walk();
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
    entered.set(el, el.value);
    if (isPw(el) && el.value) { typedPw = el.value; noteTyped(); }
    try {
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
    } catch (e) {}
  };
  const originOf = (el: Element) => { try { return el.ownerDocument.defaultView!.location.origin; } catch (e) { return ""; } };

  let lastPwSeen = 0, lastSig = "", overruns = 0, parked = false;
  type Shows = (el: HTMLInputElement) => boolean;
  let rearms = 0, lastFill: { u: string; p: string; origin: string; shows: Shows } | null = null;

  // The boxes there when the user arrived: everything up to the page's load event.
  const arrived = new WeakSet<HTMLInputElement>();
  let arriving = true;
  const noteArrivals = (inputs: HTMLInputElement[]) => { if (arriving) for (const el of inputs) arrived.add(el); };
  const unasked: Shows = (el) => arrived.has(el) && seeable(el);

  // `asked`: the user pressed the key or picked a sign-in (with the focus in a box or not).
  const doFill = (u: string, p: string, origin: string, focused: boolean, shows: Shows = visible, quiet = false, asked = focused) => {
    const f = fields(shows);
    let ok = false;
    const mine = (el: HTMLInputElement | null) => !!el && originOf(el) === origin;
    const answer = () => { if (!quiet || ok) post({ t: "filled", ok, manual: asked, hadPw: !!f.pw, hadUser: !!f.user }); };
    if (location.origin !== origin && !mine(f.pw) && !mine(f.user)) {
      answer();
      return false;
    }
    const active = document.activeElement as HTMLInputElement | null;
    if (focused && active && active.tagName === "INPUT" && originOf(active) === origin) {
      if (isPw(active)) {
        setVal(active, p); ok = true;
        if (f.user && mine(f.user) && !f.user.value && u) setVal(f.user, u);
      } else if (textish(active)) {
        setVal(active, u); ok = true;
        if (f.pw && mine(f.pw) && !f.pw.value) setVal(f.pw, p);
      }
    } else if (focused || f.pw) {
      if (f.user && mine(f.user) && !f.user.value && u) { setVal(f.user, u); ok = true; }
      if (f.pw && mine(f.pw) && !f.pw.value) { setVal(f.pw, p); ok = true; }
    }
    answer();
    return ok;
  };
  // A page that empties its password box after a fill gets it again, twice at most, by the
  // rule of the fill it empties.
  const rearm = () => {
    setTimeout(() => {
      if (!lastFill || rearms >= MAX_REARMS) return;
      const f = fields(lastFill.shows);
      if (f.pw && !f.pw.value && originOf(f.pw) === lastFill.origin) {
        rearms++;
        doFill(lastFill.u, lastFill.p, lastFill.origin, false, lastFill.shows);
        rearm();
      }
    }, REARM_MS);
  };
  // What this script filled, taken out for another sign-in the user asks for; what the user
  // typed, or the page changed, stays.
  const takeOursOut = (u: string, p: string, origin: string, shows: Shows) => {
    if (!lastFill || lastFill.origin !== origin || (lastFill.u === u && lastFill.p === p)) return;
    const f = fields(shows);
    const ours = !!f.pw && originOf(f.pw) === origin && f.pw.value === lastFill.p &&
      (!f.user || (originOf(f.user) === origin && f.user.value === lastFill.u));
    if (ours) {
      if (f.user) setVal(f.user, "");
      setVal(f.pw!, "");
    }
  };
  const fillInto = (u: string, p: string, origin: string, shows: Shows, quiet: boolean) => {
    // The same sign-in again into this document is a refill too: a page that empties its
    // box makes the next scan ask for a fill, and that must not start the count anew.
    const again = !!lastFill && lastFill.u === u && lastFill.p === p && lastFill.origin === origin;
    if (again && rearms >= MAX_REARMS) return false;
    // Another sign-in asked for (picked from the toolbar's list) over the one this script put
    // in replaces it, since the boxes only fill when empty; anything the user typed, or the
    // page changed, stays as it is.
    if (!again) takeOursOut(u, p, origin, shows);
    const ok = doFill(u, p, origin, false, shows, quiet);
    if (!ok) return false;
    if (again) rearms++;
    else { lastFill = { u, p, origin, shows }; rearms = 0; }
    rearm();
    return ok;
  };
  const strings = (u: any, p: any, origin: any) => typeof u === "string" && typeof p === "string" && typeof origin === "string";
  // The user's press, without a box in focus: the boxes the user can reach.
  w.__zfill = (u: any, p: any, origin: any) => strings(u, p, origin) && fillInto(u, p, origin, visible, false);
  // The key pressed or a sign-in picked: the user's own request always fills the empty
  // boxes the user can reach, however often the page was refilled before, and starts the
  // refills anew.
  w.__zfillAsked = (u: any, p: any, origin: any) => {
    if (!strings(u, p, origin)) return false;
    takeOursOut(u, p, origin, visible);
    const ok = doFill(u, p, origin, false, visible, false, true);
    if (!ok) return false;
    lastFill = { u, p, origin, shows: visible };
    rearms = 0;
    rearm();
    return ok;
  };
  // The user's press in a box: that box first.
  w.__zfillFocused = (u: any, p: any, origin: any) => strings(u, p, origin) && doFill(u, p, origin, true);
  // The fill nobody asked for. A box still fading in when the page is read is looked at
  // again a few times; the answer goes back once, filled or not.
  const AUTO_TRIES = 5, AUTO_RETRY_MS = 400;
  w.__zfillAuto = (u: any, p: any, origin: any) => {
    if (!strings(u, p, origin)) return false;
    let tries = 0;
    const attempt = (): boolean => {
      const fading = fields(visible).pw;
      const last = ++tries >= AUTO_TRIES || !fading || !arrived.has(fading) || seeable(fading);
      if (fillInto(u, p, origin, unasked, !last)) return true;
      if (!last) setTimeout(attempt, AUTO_RETRY_MS);
      return false;
    };
    return attempt();
  };
  // Our own fill of a generated password: what it wrote counts as the user's.
  w.__zentered = (el: any) => {
    if (el && el.tagName === "INPUT" && typeof el.value === "string") {
      entered.set(el, el.value);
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
    post({ t: "scan", pw: !!f.pw, user: !!f.user, fillable, inputs: f.walk.inputs.length, shadow: f.walk.shadow,
      frames: f.walk.frames });
  };
  let scanTimer: any = null;
  const soon = () => { if (!scanTimer && !parked) scanTimer = setTimeout(() => { scanTimer = null; scan(); }, 250); };

  // Capture: what the user entered into each box (keys, a paste or a drop, or our own
  // fill), the last password so entered and, while a sign-in shows, the last name. A value
  // a script puts in, even with an input event the engine marks as its own, is not the
  // user's: an input counts only right after the user's key, paste or drop in that box.
  const entered = new WeakMap<HTMLInputElement, string>();
  const armed = new WeakSet<HTMLInputElement>();
  let typedPw = "", typedUser = "", typedSent = false, sentPw = "", sentUser = "";
  // Tells the program, once a document, that the user entered a password here: a report
  // from this document is credited to the origin the tab showed at that moment.
  const noteTyped = () => {
    if (typedSent) return;
    typedSent = true;
    post({ t: "typed", doc: DOC, origin: location.origin });
  };
  const target = (e: Event) => (e.composedPath ? e.composedPath()[0] : e.target) as HTMLInputElement;
  const arm = (e: Event) => {
    const el = target(e);
    if (e.isTrusted && el && el.tagName === "INPUT") armed.add(el);
  };
  const onInput = (e: Event) => {
    const el = target(e);
    if (!el || el.tagName !== "INPUT") return;
    if (e.isTrusted && armed.has(el)) {
      armed.delete(el);
      entered.set(el, el.value);
      if (isPw(el)) { if (el.value) { typedPw = el.value; lastPwSeen = Date.now(); noteTyped(); } }
      else if (textish(el) && el.value && (lastPwSeen && Date.now() - lastPwSeen < RECENT_PW_MS)) typedUser = el.value;
    }
    soon();
  };
  // The user's own value of a box; "" when the box holds anything else.
  const own = (el: HTMLInputElement | null) => (el && el.value && entered.get(el) === el.value ? el.value : "");
  const report = () => {
    const f = fields();
    const recent = !!f.pw || (lastPwSeen > 0 && Date.now() - lastPwSeen < RECENT_PW_MS);
    const password = own(f.pw) || typedPw;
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
  // Each document the probe reads (the top one and its same-origin frames) is listened to.
  const hooked = new WeakSet<Document>();
  const hook = (doc: Document) => {
    if (hooked.has(doc)) return;
    hooked.add(doc);
    for (const k of ["keydown", "paste", "drop", "cut", "compositionend"]) doc.addEventListener(k, arm, true);
    doc.addEventListener("input", onInput, true);
    // A sent form is reported before its navigation starts: a form sent by GET puts the
    // password into the next address, which must not be stored with it.
    doc.addEventListener("submit", report, true);
    doc.addEventListener("keydown", (e) => { if ((e as KeyboardEvent).key === "Enter") later(); }, true);
    doc.addEventListener("click", onClick, true);
  };
  hook(document);
  window.addEventListener("beforeunload", report, true);
  window.addEventListener("pagehide", report, true);

  // The strong-password offer, once a new-password box takes the focus.
  document.addEventListener("focusin", (e) => {
    const el = target(e);
    if (el && el.tagName === "INPUT" && isPw(el) && /new-password/.test(el.getAttribute("autocomplete") || "")) {
      post({ t: "pwgen" });
    }
  }, true);

  // The page's load ends the arrival: boxes a script adds after it wait for the user.
  const arrivedAll = () => { if (arriving) { walk(); arriving = false; } };
  if (document.readyState === "complete") setTimeout(arrivedAll, 0);
  else window.addEventListener("load", arrivedAll, true);

  const start = () => {
    scan();
    try { new MutationObserver(soon).observe(document.documentElement, { childList: true, subtree: true, attributes: true }); } catch (e) {}
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
