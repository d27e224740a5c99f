// The data-migration offer: whether it shows, and the counts it writes.
import type { Backend } from "../../bridge/commands";
import { credentialCalls, type V1ImportResult } from "../../model/vault/credentials";

export interface MigrationStatus {
  eligible?: boolean;
  alreadyMigrated?: boolean;
  workspaces?: number;
  workspacesActive?: number;
  workspacesArchived?: number;
  existingRecords?: number;
}

export interface MigrationResult {
  counts?: Record<string, unknown>;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function plural(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}

export function workspaceCountText(s: MigrationStatus): string {
  if (typeof s.workspacesActive !== "number" || typeof s.workspacesArchived !== "number") {
    return plural(num(s.workspaces), "Workspace");
  }
  const active = plural(s.workspacesActive, "active Workspace");
  return s.workspacesArchived > 0 ? `${active} and ${plural(s.workspacesArchived, "archived Workspace")}` : active;
}

export function doneText(r: MigrationResult | null, locale?: string): string {
  const counts = r && typeof r.counts === "object" && r.counts ? r.counts : {};
  const ws = num(counts.workspaces);
  const entries = num(counts.time_segments).toLocaleString(locale);
  return `${plural(ws, "workspace")} and ${entries} time entries are now in Zorvane V2.`;
}

export type CheckResult = { kind: "done" } | { kind: "offer"; status: MigrationStatus };

// The check made once per showing: a stored answer, an account that does not qualify or
// any failure ends the screen at once.
// `whileAsking` runs once the server has been asked, so other first reads can go alongside;
// `storedChoice` is a reading of the stored answer already under way.
export async function checkMigration(be: Backend, whileAsking?: () => void, storedChoice?: Promise<string | null>): Promise<CheckResult> {
  if (!be.has("migration_self_status")) return { kind: "done" };
  let choice: string | null = null;
  try {
    choice = await (storedChoice ?? be.invoke<string | null>("account_pref_get", { key: "mig_choice" }));
  } catch {
    choice = null;
  }
  if (choice !== null) return { kind: "done" };
  try {
    const asked = be.invoke<MigrationStatus>("migration_self_status");
    whileAsking?.();
    const status = await asked;
    if (!status || status.eligible !== true || status.alreadyMigrated === true) return { kind: "done" };
    return { kind: "offer", status };
  } catch {
    return { kind: "done" };
  }
}

export type RunResult = { kind: "done"; result: MigrationResult | null } | { kind: "failed"; text: string };

export async function runMigration(be: Backend): Promise<RunResult> {
  let result: MigrationResult | null;
  try {
    result = await be.invoke<MigrationResult | null>("migration_self_run");
  } catch (e) {
    return { kind: "failed", text: String(e instanceof Error ? e.message : e).replace(/^Error: /, "") };
  }
  await be.invoke("account_pref_set", { key: "mig_choice", value: "migrated" }).catch(() => {});
  if (be.has("sync_pull")) await be.invoke("sync_pull").catch(() => {});
  return { kind: "done", result };
}

export async function startFresh(be: Backend): Promise<void> {
  await be.invoke("account_pref_set", { key: "mig_choice", value: "fresh" }).catch(() => {});
}

export async function passwordsLater(be: Backend): Promise<void> {
  await be.invoke("account_pref_set", { key: "v1_pw_pending", value: "1" }).catch(() => {});
}

// The last step once the vault is set up: the first version's passwords come across. The
// preference v1_pw_pending keeps the home screen's offer while they have not.
export type PasswordsStep = { kind: "running" } | { kind: "done"; line: string } | { kind: "failed"; line: string };

export function passwordsBroughtLine(r: V1ImportResult): string {
  let line = `${r.imported} password${r.imported === 1 ? "" : "s"} brought across`;
  if (r.duplicates > 0) line += ` - ${r.duplicates} already saved`;
  // Said as it happened: with no default workspace here they went to the personal vault.
  if (r.rehomed > 0) line += ` - ${r.rehomed} went to your ${r.rehomedToPersonal ? "Personal vault" : "Default Workspace"}`;
  return `${line}.`;
}
export function passwordsFailedLine(error: unknown): string {
  return `We couldn't bring your passwords across just now (${String(error).replace(/^Error: /, "")}). No harm done - the Home screen will offer it again.`;
}
export async function bringPasswordsAcross(be: Backend): Promise<PasswordsStep> {
  try {
    const r = await credentialCalls(be).importV1();
    await be.invoke("account_pref_set", { key: "v1_pw_pending", value: "0" }).catch(() => {});
    return { kind: "done", line: passwordsBroughtLine(r) };
  } catch (e) {
    await passwordsLater(be);
    return { kind: "failed", line: passwordsFailedLine(e) };
  }
}
