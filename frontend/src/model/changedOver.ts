// What an editor's save writes over a record another computer may have changed while the
// editor stood open: only the fields the user changed in the form, each as typed; every
// other field as the record is now, so that a pulled change of a field the user never
// touched is not written back to the value the form was opened with.

// Form values are plain data (text, numbers, lists, small objects): equal when their
// contents are.
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bs = b as unknown[];
    return a.length === bs.length && a.every((x, i) => sameValue(x, bs[i]));
  }
  const ka = Object.keys(a), kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// `opened`: the form as it was opened; `typed`: as the user left it; `now`: the record as it
// stands now, read into the same form. None read (the record is gone, or could not be read),
// what was typed stands as it is.
export function changedOver<T extends object>(opened: T, typed: T, now: T | null | undefined): T {
  if (!now) return typed;
  const out = { ...now } as Record<string, unknown>;
  const o = opened as Record<string, unknown>, t = typed as Record<string, unknown>;
  for (const k of Object.keys(t)) if (!Object.hasOwn(o, k) || !sameValue(t[k], o[k])) out[k] = t[k];
  return out as T;
}
