import { createContext, useContext } from "react";
import type { SignedInAccount } from "./signin";

export type SettingsSection = "account" | "email" | "calendar" | "accounting" | "extensions" | "notifications" | "invoicing" | "rates" | "kept";

// What the signed-in shell offers the screens inside it.
export interface Shell {
  account: SignedInAccount | null;
  openSettings(section?: SettingsSection): void;
  // The version of an update waiting to be installed, when one is known.
  pendingUpdate?: string | null;
}

export const ShellContext = createContext<Shell>({ account: null, openSettings: () => {} });

export function useShell(): Shell {
  return useContext(ShellContext);
}
