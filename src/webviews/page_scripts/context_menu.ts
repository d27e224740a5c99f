// The program's own right-click menu of tab pages. Runs in the isolated world, so a page can
// neither read nor forge it; what needs the program goes to it as a "ctx" message. The
// engine's own menu never shows. The menu opens only when the program says so through
// window.__zctxOpen with the number of the engine's own context-menu request (a native
// right-click), for the right-click the engine just delivered, and its messages carry that
// number. On an editable field the engine's spelling guesses arrive through
// window.__zctxSpell and are answered exactly once.
(function () {
  const w = window as any;
  if (w.__zctx) return;
  w.__zctx = 1;
  let menuSeq = 0;
  const post = (m: any) => {
    try { w.webkit.messageHandlers.zviso.postMessage(JSON.stringify(Object.assign({ t: "ctx", menu: menuSeq }, m))); } catch (e) {}
  };
  const isTop = (() => { try { return window.top === window; } catch (e) { return false; } })();
  const FONT = "13px system-ui,Arial,sans-serif";
  let host: HTMLElement | null = null, box: HTMLElement | null = null;
  let openedEditable = false, openedAt = 0, shownSeq = 0;
  let queued: { seq: number; items: any[] } | null = null, queueTimer: any = null;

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
  const releaseShown = () => { if (shownSeq) { post({ action: "spell", seq: shownSeq, id: -1 }); shownSeq = 0; } };
  const close = (release = true) => {
    if (!host) return;
    host.remove();
    host = box = null;
    if (release) releaseShown(); else shownSeq = 0;
  };
  const copyText = (text: string) => {
    if (window.isSecureContext && navigator.clipboard) { navigator.clipboard.writeText(text).catch(() => {}); return; }
    const ta = el("textarea", "position:fixed;opacity:0;left:0;top:0") as HTMLTextAreaElement;
    ta.value = text;
    document.documentElement.appendChild(ta);
    ta.select();
    try { document.execCommand("copy"); } catch (e) {}
    ta.remove();
  };
  const paste = async (field: HTMLElement) => {
    try { (field as any).focus({ preventScroll: true }); } catch (e) { field.focus(); }
    if (!navigator.clipboard || !navigator.clipboard.readText) { toast("Paste is not available here"); return; }
    try {
      const text = await navigator.clipboard.readText();
      if (text) document.execCommand("insertText", false, text);
    } catch (e) { toast("Clipboard access was blocked"); }
  };
  const copyImage = async (src: string) => {
    try {
      const blob = await (await fetch(src)).blob();
      let png = blob;
      if (blob.type !== "image/png") {
        const bmp = await createImageBitmap(blob);
        const c = document.createElement("canvas");
        c.width = bmp.width; c.height = bmp.height;
        c.getContext("2d")!.drawImage(bmp, 0, 0);
        png = await new Promise<Blob>((ok, no) => c.toBlob(b => (b ? ok(b) : no()), "image/png"));
      }
      await (navigator.clipboard as any).write([new (w.ClipboardItem)({ "image/png": png })]);
      toast("Image copied to clipboard");
    } catch (e) { toast("Could not copy this image"); }
  };
  const goToHost = (sel: string) => {
    const host = sel.replace(/^https?:\/\//i, "").split(/[\/?#]/)[0];
    const parts = host.split(".");
    if (parts.length < 2 || !parts[0] || /\s/.test(host) || host.indexOf("..") >= 0) return null;
    return /^[A-Za-z]{2,24}$/.test(parts[parts.length - 1]) ? host : null;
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

  type Entry = { label: string; run?: () => void } | null;
  const editableOf = (t: Element | null): HTMLElement | null => {
    if (!t) return null;
    if (t.tagName === "TEXTAREA") return t as HTMLElement;
    if (t.tagName === "INPUT") {
      const type = (t.getAttribute("type") || "text").toLowerCase();
      return ["text", "search", "url", "email", "tel", "password", "number", ""].indexOf(type) >= 0 ? t as HTMLElement : null;
    }
    const ce = t.closest("[contenteditable]");
    return ce && ce.getAttribute("contenteditable") !== "false" ? ce as HTMLElement : null;
  };
  const entriesFor = (e: MouseEvent): { list: Entry[]; editable: boolean } => {
    const t = e.target as Element;
    const link = t && t.closest ? (t.closest("a[href]") as HTMLAnchorElement | null) : null;
    const img = t && t.tagName === "IMG" && (t as HTMLImageElement).src ? (t as HTMLImageElement).src : "";
    const view = (t && t.ownerDocument && t.ownerDocument.defaultView) || window;
    const sel = String(view.getSelection() || "").trim();
    const field = editableOf(t);
    const list: Entry[] = [];
    if (link) {
      const url = link.href;
      list.push({ label: "Open in New Tab", run: () => post({ action: "opentab", url }) },
        { label: "Open in Private Tab", run: () => post({ action: "openprivate", url }) }, null,
        { label: "Copy Link Address", run: () => copyText(url) },
        { label: "Save Link As\u2026", run: () => post({ action: "saveas", url }) });
    } else if (img) {
      list.push({ label: "Open Image in New Tab", run: () => post({ action: "opentab", url: img }) },
        { label: "Save Image As\u2026", run: () => post({ action: "saveas", url: img }) },
        { label: "Copy Image", run: () => copyImage(img) },
        { label: "Copy Image Address", run: () => copyText(img) });
    } else if (field) {
      const f = field as any;
      list.push({ label: "Cut", run: () => { field.focus(); document.execCommand("cut"); } },
        { label: "Copy", run: () => { field.focus(); document.execCommand("copy"); } },
        { label: "Paste", run: () => paste(field) }, { label: "Paste as Plain Text", run: () => paste(field) }, null,
        { label: "Select All", run: () => { if (f.select) f.select(); else document.execCommand("selectAll"); } }, null,
        { label: "Fill username & password", run: () => { field.focus(); post({ action: "fill-login" }); } });
    } else if (sel) {
      const host = goToHost(sel);
      if (host) list.push({ label: "Go to " + (host.length > 32 ? host.slice(0, 32) + "\u2026" : host),
        run: () => { window.open(/^https?:\/\//i.test(sel) ? sel : "https://" + sel, "_blank"); } });
      list.push({ label: "Copy", run: () => copyText(sel) },
        { label: "Search for \u201c" + (sel.length > 26 ? sel.slice(0, 26) + "\u2026" : sel) + "\u201d", run: () => post({ action: "search", text: sel }) },
        null, { label: "Print", run: () => window.print() });
    } else {
      list.push({ label: "Back", run: () => history.back() }, { label: "Forward", run: () => history.forward() },
        { label: "Reload", run: () => location.reload() }, null,
        { label: "Add Note to Timesheet", run: noteDialog },
        { label: "Bookmark this Page", run: () => post({ action: "bookmark", url: location.href, title: document.title }) },
        { label: "Save to Stickies", run: () => post({ action: "sticky", url: location.href, title: document.title }) }, null,
        { label: "Print", run: () => window.print() }, { label: "View Source", run: () => post({ action: "viewsource" }) }, null,
        { label: "Colour Picker", run: () => toast("Colour picker is not available on this page") },
        { label: "Font Inspector", run: fontInspector });
    }
    list.push(null, { label: "Inspect", run: () => post({ action: "inspect" }) });
    return { list, editable: !!field };
  };
  const row = (label: string, enabled: boolean, strong: boolean, run: () => void) => {
    const r = el("div", "padding:7px 10px;border-radius:6px;cursor:default;white-space:nowrap;overflow:hidden;" +
      "text-overflow:ellipsis;color:" + (enabled ? "#23232b" : "#6b6b76") + ";font-weight:" + (strong && enabled ? "600" : "400"), label);
    if (!enabled) return r;
    r.onmouseenter = () => { r.style.background = "#f1f0f7"; r.style.color = "#534AB7"; };
    r.onmouseleave = () => { r.style.background = "transparent"; r.style.color = "#23232b"; };
    r.onmousedown = (e) => { e.preventDefault(); e.stopPropagation(); };
    r.onclick = (e) => { e.stopPropagation(); run(); };
    return r;
  };
  const sep = () => el("div", "height:1px;background:#ececf2;margin:5px 4px");
  const fit = () => {
    if (!box) return;
    const r = box.getBoundingClientRect();
    if (r.bottom > innerHeight) box.style.top = Math.max(2, innerHeight - r.height - 4) + "px";
  };
  const showSpelling = (seq: number, items: any[]) => {
    if (!box || !openedEditable || Date.now() - openedAt > 1500) return false;
    const first = box.firstChild;
    items.forEach((it: any) => box!.insertBefore(row(String(it.label), it.en !== false, true, () => {
      shownSeq = 0;
      post({ action: "spell", seq, id: it.id });
      close(false);
    }), first));
    box.insertBefore(sep(), first);
    shownSeq = seq;
    fit();
    return true;
  };
  w.__zctxSpell = (seq: number, items: any[]) => {
    if (!items || !items.length) { post({ action: "spell", seq, id: -1 }); return; }
    if (showSpelling(seq, items)) return;
    if (queued) post({ action: "spell", seq: queued.seq, id: -1 });
    queued = { seq, items };
    clearTimeout(queueTimer);
    queueTimer = setTimeout(() => { if (queued) { post({ action: "spell", seq: queued.seq, id: -1 }); queued = null; } }, 1200);
  };
  const open = (e: MouseEvent, dx: number, dy: number) => {
    close();
    setTimeout(() => {
      if (e.defaultPrevented) return;
      const { list, editable } = entriesFor(e);
      const m = mount("position:fixed;left:0;top:0;z-index:2147483647");
      host = m.h;
      box = el("div", "position:fixed;min-width:210px;max-width:340px;background:#fff;border:1px solid #e3e3ea;" +
        "border-radius:10px;box-shadow:0 10px 30px rgba(20,16,50,.22);padding:5px;font:" + FONT + ";color:#23232b");
      for (const entry of list) box.appendChild(entry ? row(entry.label, true, false, () => { close(); entry.run && entry.run(); }) : sep());
      m.root.appendChild(box);
      let x = e.clientX + dx, y = e.clientY + dy;
      const r = box.getBoundingClientRect();
      if (x + r.width > innerWidth) x = innerWidth - r.width - 4;
      if (y + r.height > innerHeight) y = innerHeight - r.height - 4;
      box.style.left = Math.max(2, x) + "px"; box.style.top = Math.max(2, y) + "px";
      openedEditable = editable; openedAt = Date.now();
      if (queued) {
        const q = queued; queued = null; clearTimeout(queueTimer);
        if (!showSpelling(q.seq, q.items)) post({ action: "spell", seq: q.seq, id: -1 });
      }
    }, 0);
  };
  // The last right-click the engine delivered, until the program opens the menu for it.
  let pending: { e: MouseEvent; dx: number; dy: number; at: number } | null = null;
  w.__zctxOpen = (seq: number) => {
    const p = pending;
    pending = null;
    if (!p || Date.now() - p.at > 1500) return 0;
    menuSeq = seq;
    open(p.e, p.dx, p.dy);
    return 1;
  };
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
          if (!e.isTrusted || !isTop) return;  // a page's own contextmenu event opens nothing
          const r = frame ? frame.getBoundingClientRect() : { left: 0, top: 0 };
          pending = { e, dx: r.left, dy: r.top, at: Date.now() };
        }],
        ["mousedown", (e: MouseEvent) => { if (host && !e.composedPath().includes(host)) close(); }],
        ["scroll", () => close()],
        ["keydown", (e: KeyboardEvent) => { if (e.key === "Escape") close(); }],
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
  window.addEventListener("blur", () => close(), true);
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
