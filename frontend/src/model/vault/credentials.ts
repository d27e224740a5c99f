// Saved sign-ins as the screens read them: the overview rows, the calls that change them,
// and the list that reloads at every "vault-changed". No call result here holds a password
// except `reveal` (and `notes` their notes), whose answer the caller shows or copies and drops.
import { useCallback, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { readPwshareStatus } from "./sharing";
import { useVaultReload } from "./vault";

export type CredentialScope = "workspace" | "tree" | "personal_xteam" | "personal" | "team";

export interface CredentialRow {
  id: string;
  origin: string;
  username: string;
  scope: CredentialScope;
  workspaceId: string | null;
  workspaceName: string | null;
  workspaceColour: string | null;
  // None for a password the user may only fill: nothing of it is shown.
  strength: number | null;
  length: number | null;
  reused: boolean;
  updatedAt: number;
  canReveal: boolean;
}

export interface CredentialSummary {
  id: string;
  origin: string;
  username: string;
  scope: CredentialScope;
}

export interface ImportItem {
  origin: string;
  username: string;
  password: string;
  notes: string;
  scope?: "workspace" | "personal" | "personal_xteam";
  workspaceId?: string;
}

export interface V1ImportResult {
  imported: number;
  duplicates: number;
  unmatched: number;
  rehomed: number;
  rehomedToPersonal: boolean;
  needsMigration: boolean;
}

export function credentialCalls(be: Backend) {
  return {
    listAll: () => be.invoke<CredentialRow[]>("list_all_credentials"),
    list: (workspaceId: string) => be.invoke<CredentialSummary[]>("list_credentials", { workspaceId }),
    personalFillCount: (workspaceId: string) => be.invoke<number>("personal_fill_count", { workspaceId }),
    reveal: (id: string) => be.invoke<string>("reveal_credential", { id }),
    notes: (id: string) => be.invoke<string>("reveal_credential_notes", { id }),
    save: (a: { scope: string; workspaceId: string | null; origin: string; username: string; password: string; notes: string }) =>
      be.invoke<null>("save_credential", a),
    // The edit form reads the stored notes first, so what it sends replaces them (empty too).
    update: (id: string, username: string, password: string, notes: string) =>
      be.invoke<null>("update_credential", { id, username, password, notes }),
    remove: (id: string) => be.invoke<null>("delete_credential", { id }),
    move: (ids: string[], scope: string, workspaceId: string | null) =>
      be.invoke<{ moved: number; skipped: number }>("move_credentials", { ids, scope, workspaceId }),
    importItems: (scope: string, workspaceId: string | null, items: ImportItem[]) =>
      be.invoke<{ imported: number; skipped: number }>("import_credentials", { scope, workspaceId, items }),
    importV1: () => be.invoke<V1ImportResult>("import_v1_passwords"),
    // Moves one sign-in between its workspace's own vault and the team vault; it comes back
    // under a new id.
    setShared: (id: string, shared: boolean) => be.invoke<null>("set_credential_shared", { id, shared }),
    generate: () => be.invoke<string>("generate_password", { length: 20, lower: true, upper: true, digits: true, symbols: true }),
  };
}

export interface CredentialList {
  // Every row the vault holds (the health divisor counts these) and those shown here.
  all: CredentialRow[];
  shown: CredentialRow[];
  personalFills: number;
  // Sign-ins waiting to move into the workspace's team vault (sharing's status).
  pendingMigration: number;
  // The user decides what this workspace shares: its sign-ins offer the share switch.
  iManage: boolean;
  error: string | null;
  loaded: boolean;
}

// The rows of the overview; in a workspace only those its own listing also names.
export function useCredentialList(be: Backend, workspaceId: string | null): CredentialList & { reload(): Promise<void> } {
  const [state, setState] = useState<CredentialList>({ all: [], shown: [], personalFills: 0, pendingMigration: 0, iManage: false, error: null, loaded: false });
  const alive = useRef(true);
  // One reconcile per display when sign-ins wait to move; the reload after it shows the rest.
  const reconciled = useRef(false);
  const reload = useCallback(async () => {
    const calls = credentialCalls(be);
    try {
      const all = await calls.listAll();
      let shown = all;
      let personalFills = 0;
      let pendingMigration = 0;
      let iManage = false;
      if (workspaceId) {
        const here = new Set((await calls.list(workspaceId)).map((c) => c.id));
        shown = all.filter((r) => here.has(r.id));
        personalFills = await calls.personalFillCount(workspaceId).catch(() => 0);
        if (be.has("pwshare_status")) {
          const status = readPwshareStatus(await be.invoke<unknown>("pwshare_status", { workspaceId }).catch(() => null));
          pendingMigration = status ? Math.floor(status.pendingMigration) : 0;
          iManage = status?.iManage ?? false;
        }
      }
      if (alive.current) setState({ all, shown, personalFills, pendingMigration, iManage, error: null, loaded: true });
      if (pendingMigration > 0 && !reconciled.current && be.has("pwshare_reconcile_now")) {
        reconciled.current = true;
        await be.invoke("pwshare_reconcile_now").catch(() => null);
        if (alive.current) void reload();
      }
    } catch (e) {
      if (alive.current) setState((s) => ({ ...s, error: String(e), loaded: true }));
    }
  }, [be, workspaceId]);
  useVaultReload(reload, alive);
  return { ...state, reload };
}

// The home screen's offer opens the passwords screen with the first version's import
// waiting; the screen takes the request once, when it opens.
let legacyImportAsked = false;
export function askLegacyImport(): void {
  legacyImportAsked = true;
}
export function takeLegacyImportRequest(): boolean {
  const asked = legacyImportAsked;
  legacyImportAsked = false;
  return asked;
}

// A sign-in asked for from elsewhere (Home's kept versions): selected when the screen opens,
// once the vault is open.
let credentialAsked: string | null = null;
export function askToShowCredential(id: string): void {
  credentialAsked = id;
}
export function takeShowCredentialRequest(): string | null {
  const asked = credentialAsked;
  credentialAsked = null;
  return asked;
}
