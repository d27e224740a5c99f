// The account's default workspace, read from its preference.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";

/** The stored default workspace id, kept as the plain id or as a JSON string. */
export function defaultWorkspaceOf(value: unknown): string | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  try {
    const parsed: unknown = JSON.parse(value);
    if (typeof parsed === "string") return parsed || null;
  } catch {
    // the plain id
  }
  return value;
}

export function useDefaultWorkspace(be: Backend): string | null | undefined {
  const [id, setId] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (!be.has("account_pref_get")) return setId(null);
    let gone = false;
    be.invoke<unknown>("account_pref_get", { key: "org_workspace_id" }).then(
      (v) => !gone && setId(defaultWorkspaceOf(v)),
      () => !gone && setId(null),
    );
    return () => {
      gone = true;
    };
  }, [be]);
  return id;
}

