import { withoutDirection } from "./Name";

// The letters shown for a workspace that has no logo.
export function initials(name: string): string {
  const words = withoutDirection(name).trim().split(/\s+/u).filter(Boolean);
  if (words.length === 0) return "?";
  if (words.length === 1) return [...words[0]].slice(0, 2).join("").toUpperCase();
  return ([...words[0]][0] + [...words[1]][0]).toUpperCase();
}
