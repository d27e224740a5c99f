// Typed wrappers of the backend commands the screens call. Argument keys are the
// backend's camelCase keys; each wrapper only shapes the call.
import { invoke } from "./index";
import type {
  CreateWorkspaceInput,
  HomeSearchResult,
  InvoiceSettings,
  Membership,
  PendingWorkspace,
  TeamRoster,
  Workspace,
  WorkspaceProps,
} from "./types";

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

// What a flow needs of the backend: the road to it and the knowledge of which commands
// it has. Flows take this instead of importing the bridge so tests can watch their calls.
export interface Backend {
  invoke: Invoke;
  has(name: string): boolean;
}

export const workspaces = {
  list: () => invoke<Workspace[]>("list_workspaces"),
  get: (id: string) => invoke<Workspace>("get_workspace", { id }),
  create: (input: CreateWorkspaceInput) => invoke<Workspace>("create_workspace", { input }),
  updateProps: (p: WorkspaceProps) => invoke<null>("update_workspace_props", { ...p }),
  archive: (id: string) => invoke<null>("archive_workspace", { id }),
  unarchive: (id: string) => invoke<null>("unarchive_workspace", { id }),
  deletePermanently: (id: string) => invoke<null>("delete_workspace_permanently", { id }),
  listPending: () => invoke<PendingWorkspace[]>("list_pending_workspaces"),
  nest: (id: string, parentId: string | null) => invoke<null>("nest_workspace", { id, parentId }),
  open: (id: string) => invoke<null>("open_workspace", { id }),
  // The workspace may open in a moment: its engine processes start now.
  prepareOpen: (id: string) => invoke<null>("prepare_workspace_open", { id }),
  timeToday: (workspaceId: string) => invoke<number>("get_time_today", { workspaceId }),
  dismissPending: (id: string) => invoke<null>("dismiss_pending_workspace", { id }),
};

export const windows = {
  listOpen: () => invoke<string[]>("list_open_workspaces"),
  closeAll: () => invoke<null>("close_all_workspaces"),
  closeWorkspace: (workspaceId: string) => invoke<null>("close_workspace", { workspaceId }),
};

export const media = {
  // The workspaces with a tab that plays sound and is not muted.
  audioState: () => invoke<string[]>("audio_state"),
};

export const prefs = {
  get: (key: string) => invoke<string | null>("account_pref_get", { key }),
  set: (key: string, value: string | null) => invoke<null>("account_pref_set", { key, value }),
};

export const settings = {
  getInvoice: () => invoke<InvoiceSettings>("get_invoice_settings"),
  setInvoice: (s: InvoiceSettings) => invoke<null>("set_invoice_settings", { settings: s }),
};

export const search = {
  home: (q: string) => invoke<HomeSearchResult>("home_search", { q }),
};

export const teams = {
  memberships: () => invoke<Membership[]>("team_memberships"),
  roster: (workspaceId: string) => invoke<TeamRoster>("team_roster", { workspaceId }),
};
