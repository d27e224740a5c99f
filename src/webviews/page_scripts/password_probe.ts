// The password probe of tab pages. Runs in the isolated world, so a page can neither call
// its fill functions nor forge its reports. It finds the sign-in fields (through open
// shadow roots and same-origin frames), tells the program when they change ("scan"),
// fills what the program hands it only into a document of the origin the fill was meant
// for, reports a sent sign-in once ("submit") and asks for a strong password when a
// new-password box takes the focus ("pwgen"). Only the top document's instance acts:
// instances in frames stay silent, so a cross-origin frame is never filled or heard.
(function () {
  const w = window as any;
  if (w.__zpw) return;
  w.__zpw = 1;
  const isTop = (() => { try { return window.top === window; } catch (e) { return false; } })();
  if (!isTop) return;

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
            if (same) { out.frames++; visit(doc.documentElement, depth + 1); }
          }
        }
        if (out.overrun) return;
        n = it.nextNode();
      }
    };
    if (document.documentElement) visit(document.documentElement, 0);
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
  const fields = (): Fields => {
    const wk = walk();
    const pws = wk.inputs.filter((el) => isPw(el) && visible(el));
    const pw = pws[0] || null;
    let user: HTMLInputElement | null = null, best = -1;
    for (const el of wk.inputs) {
      if (!textish(el) || !visible(el)) continue;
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
    try {
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
    } catch (e) {}
  };
  const originOf = (el: Element) => { try { return el.ownerDocument.defaultView!.location.origin; } catch (e) { return ""; } };

  let lastPwSeen = 0, lastSig = "", overruns = 0, parked = false;
  let rearms = 0, lastFill: { u: string; p: string; origin: string } | null = null;

  // `asked`: the user pressed the key or picked a sign-in (with the focus in a box or not).
  const doFill = (u: string, p: string, origin: string, focused: boolean, asked = focused) => {
    const f = fields();
    let ok = false;
    const mine = (el: HTMLInputElement | null) => !!el && originOf(el) === origin;
    if (location.origin !== origin && !mine(f.pw) && !mine(f.user)) {
      post({ t: "filled", ok: false, manual: asked, hadPw: !!f.pw, hadUser: !!f.user });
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
    post({ t: "filled", ok, manual: asked, hadPw: !!f.pw, hadUser: !!f.user });
    return ok;
  };
  // A page that empties its password box after a fill gets it again, twice at most.
  const rearm = () => {
    setTimeout(() => {
      if (!lastFill || rearms >= MAX_REARMS) return;
      const f = fields();
      if (f.pw && !f.pw.value && originOf(f.pw) === lastFill.origin) {
        rearms++;
        doFill(lastFill.u, lastFill.p, lastFill.origin, false);
        rearm();
      }
    }, REARM_MS);
  };
  w.__zfill = (u: any, p: any, origin: any) => {
    if (typeof u !== "string" || typeof p !== "string" || typeof origin !== "string") return false;
    // The same sign-in again into this document is a refill too: a page that empties its
    // box makes the next scan ask for a fill, and that must not start the count anew.
    const again = !!lastFill && lastFill.u === u && lastFill.p === p && lastFill.origin === origin;
    if (again && rearms >= MAX_REARMS) return false;
    // Another sign-in asked for (picked from the toolbar's list) over the one this script put
    // in replaces it, since the boxes only fill when empty; anything the user typed, or the
    // page changed, stays as it is.
    if (lastFill && !again && lastFill.origin === origin) {
      const f = fields();
      const ours = !!f.pw && originOf(f.pw) === origin && f.pw.value === lastFill.p &&
        (!f.user || (originOf(f.user) === origin && f.user.value === lastFill.u));
      if (ours) {
        if (f.user) setVal(f.user, "");
        setVal(f.pw!, "");
      }
    }
    const ok = doFill(u, p, origin, false);
    if (!ok) return false;
    if (again) rearms++;
    else { lastFill = { u, p, origin }; rearms = 0; }
    rearm();
    return ok;
  };
  // What this script filled, taken out for another sign-in the user asks for (as __zfill
  // does for a pick); what the user typed, or the page changed, stays.
  const takeOursOut = (u: string, p: string, origin: string) => {
    if (!lastFill || lastFill.origin !== origin || (lastFill.u === u && lastFill.p === p)) return;
    const f = fields();
    const ours = !!f.pw && originOf(f.pw) === origin && f.pw.value === lastFill.p &&
      (!f.user || (originOf(f.user) === origin && f.user.value === lastFill.u));
    if (ours) {
      if (f.user) setVal(f.user, "");
      setVal(f.pw!, "");
    }
  };
  // The key pressed or a sign-in picked: the user's own request always fills the empty
  // boxes, however often the page was refilled before, and starts the refills anew.
  w.__zfillAsked = (u: any, p: any, origin: any) => {
    if (typeof u !== "string" || typeof p !== "string" || typeof origin !== "string") return false;
    takeOursOut(u, p, origin);
    const ok = doFill(u, p, origin, false, true);
    if (!ok) return false;
    lastFill = { u, p, origin };
    rearms = 0;
    rearm();
    return ok;
  };
  w.__zfillFocused = (u: any, p: any, origin: any) => {
    if (typeof u !== "string" || typeof p !== "string" || typeof origin !== "string") return false;
    return doFill(u, p, origin, true);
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

  // Capture: the last typed password, and while a sign-in shows, the last typed name.
  let typedPw = "", typedUser = "";
  const target = (e: Event) => (e.composedPath ? e.composedPath()[0] : e.target) as HTMLInputElement;
  document.addEventListener("input", (e) => {
    const el = target(e);
    if (!el || el.tagName !== "INPUT") return;
    if (isPw(el)) { if (el.value) { typedPw = el.value; lastPwSeen = Date.now(); } }
    else if (textish(el) && el.value && (lastPwSeen && Date.now() - lastPwSeen < RECENT_PW_MS)) typedUser = el.value;
    soon();
  }, true);
  const report = () => {
    const f = fields();
    const recent = !!f.pw || (lastPwSeen > 0 && Date.now() - lastPwSeen < RECENT_PW_MS);
    const password = (f.pw && f.pw.value) || typedPw;
    if (!recent || !password) return;
    const username = (f.user && f.user.value) || typedUser || "";
    post({ t: "submit", username, password });
    typedPw = ""; typedUser = "";
  };
  const later = () => setTimeout(report, 20);
  document.addEventListener("submit", later, true);
  document.addEventListener("keydown", (e) => { if ((e as KeyboardEvent).key === "Enter") later(); }, true);
  document.addEventListener("click", (e) => {
    const el = target(e);
    const b = el && el.closest ? el.closest("button,input[type=submit],[role=button]") as HTMLElement | null : null;
    if (!b) return;
    const type = (b.getAttribute("type") || "").toLowerCase();
    const words = ((b as HTMLInputElement).value || b.textContent || "").toLowerCase();
    if (type === "submit" || SIGNIN_CLICK.test(words)) later();
  }, true);
  window.addEventListener("pagehide", report, true);

  // The strong-password offer, once a new-password box takes the focus.
  document.addEventListener("focusin", (e) => {
    const el = target(e);
    if (el && el.tagName === "INPUT" && isPw(el) && /new-password/.test(el.getAttribute("autocomplete") || "")) {
      post({ t: "pwgen" });
    }
  }, true);

  const start = () => {
    scan();
    try { new MutationObserver(soon).observe(document.documentElement, { childList: true, subtree: true, attributes: true }); } catch (e) {}
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
