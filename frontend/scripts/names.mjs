// What the screens show of texts that people, teammates, servers, providers and pages give:
// none of their direction controls may act. Shown through the front end's name helpers
// every control is a visible "_" and every mark is left out, so a control still found in
// what a page shows is a given text that reached the page raw.

// Embeddings, overrides, isolates and the marks: every character that steers direction.
export const DIRECTION_CHARACTERS = "\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069";

// A given text laced with them: an override that would turn what follows around, an
// isolate pair and a pair of marks, so that each kind has its chance to act.
export function spiked(text) {
  return `\u202E${text}\u202C \u2067x\u2069 \u200Fy z\u200F \u202D\u2066\u2068\u061C\u200E\u202A\u202B`;
}

// The shown texts under `root` (and the document's title) that hold one of `chars`, each as
// "where: text" with those characters written as \u escapes. Shown are the text nodes, the
// attributes below and the values of read-only fields; an editable field's value is the text
// being edited and stays as stored. Self-contained, so that a browser test can hand it to the
// page as it stands (with `chars` given).
export function actingControls(root, chars = DIRECTION_CHARACTERS) {
  const attributes = ["title", "aria-label", "aria-description", "aria-roledescription", "aria-valuetext", "aria-placeholder", "placeholder", "alt", "label"];
  const holds = (t) => [...t].some((c) => chars.includes(c));
  const shown = (t) => [...t].map((c) => (chars.includes(c) ? `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}` : c)).join("");
  const doc = root.ownerDocument ?? root;
  const place = (el) => {
    const parts = [];
    for (let e = el; e && e.nodeType === 1 && parts.length < 3; e = e.parentElement) {
      const id = e.getAttribute("data-testid");
      parts.unshift(id ? `${e.localName}[${id}]` : e.localName);
    }
    return parts.join(">");
  };
  const found = [];
  const walker = doc.createTreeWalker(root, 4);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const parent = n.parentElement;
    if (!parent || ["SCRIPT", "STYLE", "TEXTAREA"].includes(parent.tagName)) continue;
    if (holds(n.data)) found.push(`${place(parent)} text: ${shown(n.data)}`);
  }
  for (const el of root.querySelectorAll("*")) {
    for (const a of attributes) {
      const v = el.getAttribute(a);
      if (v && holds(v)) found.push(`${place(el)} @${a}: ${shown(v)}`);
    }
    if ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && el.readOnly && holds(el.value)) found.push(`${place(el)} value: ${shown(el.value)}`);
  }
  if (holds(doc.title ?? "")) found.push(`document title: ${shown(doc.title)}`);
  return found;
}
