// Site permission prompts: one queue per view and one table of texts by kind.
export interface PermissionRequest {
  id: number;
  origin: string;
  kind: string;
}

export function readPermissionRequest(p: unknown): PermissionRequest | null {
  if (!p || typeof p !== "object") return null;
  const o = p as Record<string, unknown>;
  if (typeof o.id !== "number" || !Number.isInteger(o.id) || o.id < 0) return null;
  if (typeof o.origin !== "string" || typeof o.kind !== "string") return null;
  return { id: o.id, origin: o.origin, kind: o.kind };
}

export function enqueue(q: readonly PermissionRequest[], r: PermissionRequest): PermissionRequest[] {
  return q.some((x) => x.id === r.id) ? [...q] : [...q, r];
}

export function dropRequest(q: readonly PermissionRequest[], id: number): PermissionRequest[] {
  return q.filter((x) => x.id !== id);
}

export type PermissionIcon = "camera" | "mic" | "map-pin" | "bell" | "shield";

export function permissionTexts(kind: string): { icon: PermissionIcon; verb: string; sentence: string } {
  switch (kind) {
    case "camera":
      return { icon: "camera", verb: "use your camera", sentence: "Allow this so the site can turn on your camera — needed for video calls." };
    case "microphone":
      return { icon: "mic", verb: "use your microphone", sentence: "Allow this so the site can use your microphone — needed for calls." };
    case "location":
      return { icon: "map-pin", verb: "know your location", sentence: "Allow this so the site can see your location." };
    case "notifications":
      return { icon: "bell", verb: "show notifications", sentence: "Allow this so the site can send you notifications." };
    case "downloads":
      return { icon: "shield", verb: "download multiple files", sentence: "The site started a download on its own before. Allow this to let it save more files." };
    default:
      return { icon: "shield", verb: "use " + kind, sentence: "Allow this site to use the requested feature." };
  }
}

// The name a prompt shows for the asking site: its host with the port, else the origin
// whole (never an empty name).
export function permissionHost(origin: string): string {
  try {
    const h = new URL(origin).host;
    return h || origin;
  } catch {
    return origin;
  }
}
