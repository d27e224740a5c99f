// Contact tags: their stored form, the user's preset list (an account preference that
// roams between computers, one copy per page shared by every editor), the offer list and
// each tag's tint.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { listen } from "../../bridge/index";
import { tagList } from "./csv";
import { textHash } from "./people";

export const TAG_MAX = 40;
export const PRESETS_KEY = "set.contact_tag_presets";
export const DEFAULT_PRESETS: readonly string[] = ["Primary contact", "Accounts", "Billing", "Decision maker", "Technical"];

export const readTags = (text: string | null): string[] => tagList(text);
export const writeTags = (tags: readonly string[]): string | null => (tags.length === 0 ? null : JSON.stringify(tags));

/** Strings only, trimmed, cut to 40, no blanks, the first of names equal ignoring case. */
export function cleanNames(list: readonly unknown[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const v of list) {
    if (typeof v !== "string") continue;
    const name = [...v.trim()].slice(0, TAG_MAX).join("");
    if (!name || seen.has(name.toLowerCase())) continue;
    seen.add(name.toLowerCase());
    out.push(name);
  }
  return out;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);
export const isDefaultList = (list: readonly string[]) => sameList(list, DEFAULT_PRESETS);

export interface Presets {
  list: readonly string[];
  custom: boolean;
}

/** The preference's value read as a preset list. */
export function presetsFrom(value: unknown): Presets {
  if (typeof value !== "string") return { list: DEFAULT_PRESETS, custom: false };
  try {
    const parsed: unknown = JSON.parse(value);
    if (Array.isArray(parsed)) return { list: cleanNames(parsed), custom: true };
  } catch {
    // an unreadable value means the defaults
  }
  return { list: DEFAULT_PRESETS, custom: false };
}

// The page's one copy, and the editors showing it.
let shared: Presets = { list: DEFAULT_PRESETS, custom: false };
const watchers = new Set<(p: Presets) => void>();
function replace(p: Presets) {
  shared = p;
  for (const w of watchers) w(p);
}

export function currentPresets(): Presets {
  return shared;
}

export async function loadPresets(be: Backend): Promise<void> {
  try {
    replace(presetsFrom(await be.invoke<unknown>("account_pref_get", { key: PRESETS_KEY })));
  } catch {
    // a failing read changes nothing
  }
}

/** Stores the cleaned list (the defaults as no preference); failures reach the caller. */
export async function savePresets(be: Backend, names: readonly unknown[]): Promise<void> {
  const list = cleanNames(names);
  const isDefault = isDefaultList(list);
  await be.invoke("account_pref_set", { key: PRESETS_KEY, value: isDefault ? null : JSON.stringify(list) });
  replace({ list, custom: !isDefault });
}

/** The shared presets while the editor shows, read again when preferences or a sync change. */
export function usePresets(be: Backend): Presets {
  const [p, setP] = useState(shared);
  useEffect(() => {
    watchers.add(setP);
    setP(shared);
    void loadPresets(be);
    const stops: (() => void)[] = [];
    for (const ev of ["account-prefs-changed", "sync-applied"]) {
      try {
        stops.push(listen(ev, () => void loadPresets(be)));
      } catch {
        // no bridge to listen on
      }
    }
    return () => {
      watchers.delete(setP);
      for (const s of stops) s();
    };
  }, [be]);
  return p;
}

/** Tag names by how many contacts carry them, ties in locale order. */
export function tagsInUse(contacts: readonly { tags: string | null }[]): string[] {
  const counts = new Map<string, number>();
  for (const c of contacts) for (const t of new Set(readTags(c.tags))) counts.set(t, (counts.get(t) ?? 0) + 1);
  const collator = new Intl.Collator();
  return [...counts].sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0])).map(([t]) => t);
}

/** Presets first, then up to `limit` tags in use not already offered, less the chosen ones. */
export function offerList(presets: readonly string[], inUse: readonly string[], limit: number, chosen: readonly string[]): string[] {
  const out = [...presets];
  const lower = new Set(out.map((t) => t.toLowerCase()));
  let added = 0;
  for (const t of inUse) {
    if (added >= limit) break;
    if (lower.has(t.toLowerCase())) continue;
    lower.add(t.toLowerCase());
    out.push(t);
    added++;
  }
  return out.filter((t) => !chosen.includes(t));
}

export const TINTS = ["amber", "green", "blue", "purple", "pink"] as const;
export type Tint = (typeof TINTS)[number];

export function tagTint(tag: string): Tint {
  const i = DEFAULT_PRESETS.indexOf(tag);
  return TINTS[i >= 0 ? i : textHash(tag) % TINTS.length];
}

/** The message a preset row shows, or "". */
export function rowMessages(rows: readonly string[]): string[] {
  return rows.map((r, i) => {
    const t = r.trim();
    if (!t) return "Give this tag a name, or remove it";
    if (rows.slice(0, i).some((e) => e.trim().toLowerCase() === t.toLowerCase())) return "Already on the list";
    return "";
  });
}
