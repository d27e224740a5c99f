// The page side of the program's right-click menu of tab pages. The menu itself is the
// engine's, drawn by the toolkit outside the page; this script, in the isolated world,
// tells the program the selection under a native right-click (the menu's "Search for"
// label), focuses the box the user right-clicked for the menu's fill, and shows what some of
// the menu's entries open in the page (the note dialog, the font inspector, a notice) when
// the program asks. F12 and Ctrl+Shift+I ask for the developer tools.
(function () {
  const w = window as any;
  if (w.__zctx) return;
  w.__zctx = 1;
  const post = (m: any) => {
    try { w.webkit.messageHandlers.zviso.postMessage(JSON.stringify(Object.assign({ t: "ctx" }, m))); } catch (e) {}
  };
  const isTop = (() => { try { return window.top === window; } catch (e) { return false; } })();
  const FONT = "13px system-ui,Arial,sans-serif";
  const el = (tag: string, css: string, text?: string) => {
    const e = document.createElement(tag);
    e.style.cssText = css;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const mount = (css: string) => {
    const h = el("div", css);
    const root = h.attachShadow({ mode: "closed" });
    (document.body || document.documentElement).appendChild(h);
    return { h, root };
  };
  const toast = (text: string, swatch?: string) => {
    const { h, root } = mount("position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:2147483647");
    const t = el("div", "display:flex;gap:8px;align-items:center;background:#1f2430;color:#fff;padding:9px 15px;" +
      "border-radius:999px;font:13px system-ui,sans-serif;box-shadow:0 4px 16px rgba(0,0,0,.35)");
    if (swatch) t.appendChild(el("span", "width:14px;height:14px;border-radius:4px;border:1px solid #fff;background:" + swatch));
    t.appendChild(el("span", "", text));
    root.appendChild(t);
    setTimeout(() => h.remove(), 2200);
  };
  const noteDialog = () => {
    const { h, root } = mount("position:fixed;inset:0;z-index:2147483647");
    const overlay = el("div", "position:fixed;inset:0;background:rgba(20,16,40,.38);display:flex;align-items:center;justify-content:center");
    const card = el("div", "width:380px;max-width:90vw;background:#fff;border-radius:14px;box-shadow:0 18px 48px rgba(20,16,50,.35);padding:18px;font:" + FONT);
    const title = el("div", "font-size:15px;font-weight:bold", "Add note to timesheet");
    const line = el("div", "font-size:12px;color:#6b6b76;margin:4px 0 10px", "Adds to the entry currently being recorded.");
    const area = el("textarea", "width:100%;height:92px;box-sizing:border-box") as HTMLTextAreaElement;
    area.placeholder = "What are you working on?";
    const row = el("div", "display:flex;justify-content:flex-end;gap:8px;margin-top:10px");
    const cancel = el("button", "background:#f0f0f5;color:#33333b;border:0;border-radius:8px;padding:7px 12px", "Cancel");
    const save = el("button", "background:#534AB7;color:#fff;border:0;border-radius:8px;padding:7px 12px", "Save note");
    row.append(cancel, save);
    card.append(title, line, area, row);
    overlay.appendChild(card);
    root.appendChild(overlay);
    const done = () => h.remove();
    const commit = (trusted: boolean) => {
      const text = area.value.trim();
      if (!text) { area.focus(); return; }
      if (!trusted) return;  // only the user's own click or key
      post({ action: "note", text });
      title.textContent = "\u2713 Added to your timesheet";
      line.textContent = "";
      area.remove(); row.remove();
      setTimeout(done, 950);
    };
    cancel.onclick = done;
    save.onclick = (e) => commit(e.isTrusted);
    overlay.addEventListener("mousedown", (e) => { if (e.target === overlay) done(); });
    for (const k of ["keydown", "keyup", "keypress", "input", "beforeinput"])
      h.addEventListener(k, (e: any) => {
        e.stopPropagation();
        if (k !== "keydown") return;
        if (e.key === "Escape") done();
        else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) commit(e.isTrusted);
      }, true);
    setTimeout(() => area.focus(), 30);
  };
  const fontInspector = () => {
    if (w.__zfont) return;
    w.__zfont = 1;
    const { h, root } = mount("position:fixed;left:0;top:0;z-index:2147483647;pointer-events:none");
    const tip = el("div", "position:fixed;background:#1f2430;color:#fff;padding:8px 12px;border-radius:8px;font:12px system-ui,sans-serif;line-height:1.5;max-width:340px;box-shadow:0 4px 16px rgba(0,0,0,.35);pointer-events:none");
    root.appendChild(tip);
    const hex = (c: string) => {
      const m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(c);
      return m ? "#" + [m[1], m[2], m[3]].map(v => (+v).toString(16).toUpperCase().padStart(2, "0")).join("") : c;
    };
    const move = (e: MouseEvent) => {
      const t = e.target as Element;
      if (!t || t === h || t === document.documentElement || t === document.body) return;
      const s = getComputedStyle(t);
      const fams = s.fontFamily.split(",");
      tip.textContent = "";
      tip.appendChild(el("div", "font-weight:bold;font-size:13px", fams[0].trim().replace(/^["']|["']$/g, "")));
      if (fams.length > 1) tip.appendChild(el("div", "color:#c9cbe0", s.fontFamily));
      const r = el("div", "display:flex;gap:6px;align-items:center");
      r.append(el("span", "width:11px;height:11px;background:" + s.color), el("span", "",
        s.fontSize + " / " + s.lineHeight + " \u00b7 weight " + s.fontWeight + " \u00b7 " + hex(s.color)));
      tip.appendChild(r);
      let x = e.clientX + 14, y = e.clientY + 16;
      if (x + tip.offsetWidth > innerWidth - 6) x = e.clientX - tip.offsetWidth - 10;
      if (y + tip.offsetHeight > innerHeight - 6) y = e.clientY - tip.offsetHeight - 10;
      tip.style.left = Math.max(2, x) + "px"; tip.style.top = Math.max(2, y) + "px";
    };
    const end = () => {
      document.removeEventListener("mousemove", move, true);
      document.removeEventListener("click", click, true);
      document.removeEventListener("keydown", key, true);
      h.remove(); w.__zfont = 0;
    };
    const click = (e: Event) => { e.preventDefault(); e.stopPropagation(); end(); };
    const key = (e: KeyboardEvent) => { if (e.key === "Escape") end(); };
    document.addEventListener("mousemove", move, true);
    document.addEventListener("click", click, true);
    document.addEventListener("keydown", key, true);
  };

  const editableOf = (t: Element | null): HTMLElement | null => {
    if (!t || !t.tagName) return null;
    if (t.tagName === "TEXTAREA") return t as HTMLElement;
    if (t.tagName === "INPUT") {
      const type = (t.getAttribute("type") || "text").toLowerCase();
      return ["text", "search", "url", "email", "tel", "password", "number", ""].indexOf(type) >= 0 ? t as HTMLElement : null;
    }
    const ce = t.closest("[contenteditable]");
    return ce && ce.getAttribute("contenteditable") !== "false" ? ce as HTMLElement : null;
  };
  // The engine's spelling entries that ignore or learn a word act on the selected word, and a
  // right-click selects none: the word under the pointer in a box whose selection is empty is
  // selected before the engine builds its menu, as a person expects of a right-click on a word.
  const WORD = /[\p{L}\p{N}\p{M}'\u2019_-]/u;
  const wordAround = (text: string, at: number): [number, number] => {
    let a = at, b = at;
    while (a > 0 && WORD.test(text[a - 1])) a--;
    while (b < text.length && WORD.test(text[b])) b++;
    return [a, b];
  };
  const selectWordAt = (box: HTMLElement | null, e: MouseEvent) => {
    try {
      if (!box) return;
      if (box.tagName === "INPUT" || box.tagName === "TEXTAREA") {
        const f = box as HTMLInputElement;
        if (f.type === "password" || f.selectionStart === null || f.selectionStart !== f.selectionEnd) return;
        const [a, b] = wordAround(f.value, f.selectionStart);
        if (a < b) f.setSelectionRange(a, b);
        return;
      }
      const doc = box.ownerDocument;
      const sel = doc.defaultView && doc.defaultView.getSelection();
      if (!sel || (sel.rangeCount && !sel.isCollapsed)) return;
      const at = (doc as any).caretRangeFromPoint ? (doc as any).caretRangeFromPoint(e.clientX, e.clientY) as Range | null : null;
      const node = at ? at.startContainer : sel.anchorNode;
      const offset = at ? at.startOffset : sel.anchorOffset;
      if (!node || node.nodeType !== 3 || !box.contains(node)) return;
      const [a, b] = wordAround((node as Text).data, offset);
      if (a < b) sel.setBaseAndExtent(node, a, node, b);
    } catch (err) {}
  };
  // The box under the user's last right-click, for the menu's fill.
  let field: HTMLElement | null = null;
  w.__zctxFocusField = () => {
    const f = field;
    field = null;
    if (!f || !f.isConnected) return 0;
    try { (f as any).focus({ preventScroll: true }); } catch (e) { f.focus(); }
    return 1;
  };
  w.__zctxNote = () => { noteDialog(); return 1; };
  w.__zctxFont = () => { fontInspector(); return 1; };
  w.__zctxToast = (text: unknown) => { if (typeof text === "string") toast(text); return 1; };
  // One set of handlers for the top document and one per frame element, added again at each
  // of the frame's loads: the engine keeps a listener added twice once, and a document the
  // page reopened, which lost its listeners, has them back.
  const handlers = new WeakMap<object, [string, (e: any) => void][]>();
  const listen = (doc: Document, frame: Element | null) => {
    const key = frame || document;
    let set = handlers.get(key);
    if (!set) {
      set = [
        ["contextmenu", (e: MouseEvent) => {
          if (!e.isTrusted || !isTop) return;  // a page's own contextmenu event is no right-click
          const t = e.target as Element | null;
          field = editableOf(t);
          selectWordAt(field, e);
          const view = (t && t.ownerDocument && t.ownerDocument.defaultView) || window;
          // Whole characters, within what a message may carry.
          const text = Array.from(String(view.getSelection() || "")).slice(0, 1000).join("");
          post({ action: "selection", text });
        }],
      ];
      handlers.set(key, set);
    }
    for (const [type, fn] of set) doc.addEventListener(type, fn, true);
  };
  if (!isTop) return;  // frames are reached from the top document
  listen(document, null);
  window.addEventListener("keydown", (e) => {
    if (e.key === "F12" || ((e.ctrlKey || e.metaKey) && e.shiftKey && (e.key === "I" || e.key === "i"))) {
      e.preventDefault();
      e.stopImmediatePropagation();
      post({ action: "inspect" });
    }
  }, true);
  // A frame's document is reached when the frame has loaded it (a load of a frame element
  // passes the top document on its way, where this listener came before any of the page's;
  // the engine leaves the window out of every load's way; and each new document of the frame
  // loads): nothing runs while the page rests.
  const markFrame = (f: Element) => {
    try {
      const doc = (f as HTMLIFrameElement).contentDocument;
      if (doc) listen(doc, f);
    } catch (e) {}
  };
  document.addEventListener("load", (e) => {
    const t = e.target as Element | null;
    if (t && t.nodeType === 1 && (t.localName === "iframe" || t.localName === "frame")) markFrame(t);
  }, true);
})();
