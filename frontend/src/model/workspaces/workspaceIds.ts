// The ids of the workspaces on this computer, read again whenever the list may have changed;
// read only while `wanted`, so that a screen asks for them only when they decide something.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { onEventsAndShown } from "../../ui/usePolled";

export function useWorkspaceIds(be: Backend, wanted: boolean): readonly string[] {
  const [ids, setIds] = useState<readonly string[]>([]);
  useEffect(() => {
    if (!wanted || !be.has("list_workspaces")) return;
    let gone = false;
    const read = () =>
      void be.invoke<Workspace[]>("list_workspaces").then(
        (list) => !gone && setIds(Array.isArray(list) ? list.map((w) => w.id).filter((id): id is string => typeof id === "string") : []),
        () => {},
      );
    read();
    const off = onEventsAndShown(read, ["workspaces-changed", "sync-applied", "memberships-changed"]);
    return () => {
      gone = true;
      off();
    };
  }, [be, wanted]);
  return ids;
}
