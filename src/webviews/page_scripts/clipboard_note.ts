// Tells the password probe when the page writes the clipboard through the clipboard's own
// calls, which raise no copy event: the probe then counts a paste as the page's text, not
// the user's. It runs in the page's world, before the page's scripts.
//
// A note the page could make itself would let it make the user's own paste count as the
// page's (and so no save be offered for it). The note goes as an event on an element made
// here and never put in the document; the probe, in its own world, is handed that element
// by an event at the document's start, when no script of the page runs yet to hear it.
// Whichever of the two scripts starts first waits for the other: the second asks or answers.
// What the note calls is taken now, before the page can replace any of it.
(function () {
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const PlainEvent = Event;
  const Handing = MouseEvent;
  let note: Element | null = null;
  try { note = document.createElement("span"); } catch (e) { note = null; }
  const fire = (target: EventTarget, event: Event) => { try { apply(dispatch, target, [event]); } catch (e) {} };
  if (note) {
    const hand = () => {
      apply(unlisten, window, ["zvclipnote-ask", hand, true]);
      fire(window, new Handing("zvclipnote-element", { relatedTarget: note }));
    };
    apply(listen, window, ["zvclipnote-ask", hand, true]);
    fire(window, new PlainEvent("zvclipnote-here"));
  }
  const C: any = (window as any).Clipboard;
  if (!C || !C.prototype || C.prototype.__znote) return;
  Object.defineProperty(C.prototype, "__znote", { value: 1 });
  for (const name of ["writeText", "write"]) {
    const real = C.prototype[name];
    if (typeof real !== "function") continue;
    const noted = function (this: any, ...args: any[]) {
      if (note) fire(note, new PlainEvent("zvclipboardwrite"));
      return apply(real, this, args);
    };
    Object.defineProperty(C.prototype, name, { value: noted, writable: true, configurable: true });
  }
})();
