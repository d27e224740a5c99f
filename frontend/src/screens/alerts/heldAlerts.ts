// The alerts the backend held during a focus block, as "focus-held-alerts" carries them.

export interface HeldAlert {
  workspace: string | null;
  title: string;
  body: string;
}

// Reads the event's payload; anything that is not an array gives none, and elements that
// are not alerts are left out rather than drawn half.
export function readHeldAlerts(payload: unknown): HeldAlert[] {
  if (!Array.isArray(payload)) return [];
  const out: HeldAlert[] = [];
  for (const item of payload) {
    if (!item || typeof item !== "object") continue;
    const r = item as Record<string, unknown>;
    if (typeof r.title !== "string") continue;
    out.push({
      workspace: typeof r.workspace === "string" ? r.workspace : null,
      title: r.title,
      body: typeof r.body === "string" ? r.body : "",
    });
  }
  return out;
}

export const badgeOf = (a: HeldAlert): string => a.workspace ?? "Zorvane";
