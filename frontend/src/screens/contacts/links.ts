// Where a workspace's contracts live and how contact links open: web pages in the
// program's own window titled by host, everything else through the system's opener.
import type { Backend } from "../../bridge/commands";

type Folder = { id: string; name: string };
const idOf = (r: unknown): string | null => {
  const o = r as { folder?: Folder; id?: string } | null;
  return o?.folder?.id ?? (typeof o?.id === "string" ? o.id : null);
};

/** The workspace's "Contracts" folder in the file store, made when missing. */
export async function ensureContractsFolder(be: Backend, workspaceId: string): Promise<string> {
  const ws = await be.invoke<{ name: string }>("get_workspace", { id: workspaceId });
  const root = idOf(await be.invoke("cfm_ensure_root", { workspaceId, name: ws.name }));
  if (!root) throw new Error("no root folder");
  const listing = await be.invoke<{ folders?: Folder[] }>("cfm_list", { workspaceId, parentId: root });
  const found = (listing.folders ?? []).find((f) => f.name === "Contracts");
  if (found) return found.id;
  const made = idOf(await be.invoke("cfm_create_folder", { workspaceId, parentId: root, name: "Contracts" }));
  if (!made) throw new Error("no folder made");
  return made;
}

export async function openContracts(be: Backend, workspaceId: string): Promise<void> {
  let url = "zorvane://files";
  try {
    url = `zorvane://files?folder=${encodeURIComponent(await ensureContractsFolder(be, workspaceId))}`;
  } catch {
    // the files page's top still gets the user there
  }
  await be.invoke("create_tab", { workspaceId, url });
}

/** The title of a web page's window: its host without "www.". */
export function pageTitle(link: string): string {
  try {
    return new URL(link).hostname.replace(/^www\./i, "") || "the page";
  } catch {
    return "the page";
  }
}

export function openLink(be: Backend, link: string): Promise<unknown> {
  if (/^https?:\/\//i.test(link)) return be.invoke("billing_open_window", { url: link, title: pageTitle(link), wide: true, note: null });
  return be.invoke("open_external", { url: link });
}
