import { Fragment, type ReactNode } from "react";

// Names and texts that people and servers give (files, recipients, titles, messages) can
// hold direction controls: "invoice\u202Etxt.exe" would read as "invoiceexe.txt", and a
// name without an isolate turns the text after it around too. Shown through here, every
// embedding, override and isolate (U+202A to U+202E, U+2066 to U+2069) is a visible "_" -
// the character a file saved under the name gets - and the name is isolated from what
// stands around it. The invisible marks (U+200E, U+200F, U+061C) move no letter of their
// own, but a pair of them turns the words between around ("\u200Fa b\u200F c" reads
// "c a b"): they are left out, which changes nothing a reader can see.
const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;
const DIRECTION_MARKS = /[\u200E\u200F\u061C]/g;

/** The text with its direction controls shown as "_" (for titles, labels and tooltips). */
export function plainName(text: string): string {
  return text.replace(DIRECTION_CONTROLS, "_").replace(DIRECTION_MARKS, "");
}

/** The text with no direction control or mark at all: for what is made of its letters (initials). */
export function withoutDirection(text: string): string {
  return text.replace(DIRECTION_CONTROLS, "").replace(DIRECTION_MARKS, "");
}

/**
 * A label, title or message as a shared piece shows it: a text (which may be made with a
 * given name) with its direction controls made visible; markup as its maker drew it.
 */
export function plainNode(node: ReactNode): ReactNode {
  return typeof node === "string" ? plainName(node) : node;
}

/** A given name or text, isolated and with its direction controls made visible; `title` (a tooltip, for a name cut short) likewise. */
export function Name({ text, className, title }: { text: string; className?: string; title?: string }) {
  return (
    <bdi className={className ? `name-isolate ${className}` : "name-isolate"} title={title === undefined ? undefined : plainName(title)}>
      {plainName(text)}
    </bdi>
  );
}

/** Several given names, each isolated on its own, joined by `separator`. */
export function Names({ texts, separator = ", " }: { texts: string[]; separator?: string }) {
  return (
    <>
      {texts.map((t, i) => (
        <Fragment key={i}>
          {i > 0 && separator}
          <Name text={t} />
        </Fragment>
      ))}
    </>
  );
}
