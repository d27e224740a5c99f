// Sign-ins changed on this computer and replaced by a later change from another one: each
// losing version stays as a second sign-in for its site, and Home offers to open it. Only
// the site is named, never a user name or a password.
import type { Backend } from "../../bridge/commands";

export interface KeptSignIn {
  id: string;
  site: string;
  keptAt: number;
}

export const KEPT_SIGN_IN_EVENTS = ["vault-kept-changed", "vault-changed"] as const;

export const keptSignInText = (site: string): string =>
  `Your change to ${site} made on this computer was replaced by a newer change from another computer. Your version is kept as a second sign-in for the site.`;

function readOne(v: unknown): KeptSignIn[] {
  if (!v || typeof v !== "object") return [];
  const o = v as Record<string, unknown>;
  if (typeof o.id !== "string" || !o.id || typeof o.site !== "string" || !o.site) return [];
  return [{ id: o.id, site: o.site, keptAt: typeof o.keptAt === "number" ? o.keptAt : 0 }];
}

export async function readKeptSignIns(be: Backend): Promise<KeptSignIn[]> {
  if (!be.has("vault_kept_list")) return [];
  const v = await be.invoke<unknown>("vault_kept_list").catch(() => []);
  return Array.isArray(v) ? v.flatMap(readOne) : [];
}

export const dismissKeptSignIn = (be: Backend, id: string): Promise<unknown> => be.invoke("vault_kept_dismiss", { id });
