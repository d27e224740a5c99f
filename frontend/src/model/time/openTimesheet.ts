// A workspace's timesheet asked for from elsewhere (a row of the business overview): the
// timesheet takes the workspace when it next mounts.
import { navigate } from "../../ui/navigate";

let requested: string | null = null;

export function openWorkspaceTimesheet(workspaceId: string): void {
  requested = workspaceId;
  navigate("timesheets");
}

export function takeTimesheetWorkspace(): string | null {
  const r = requested;
  requested = null;
  return r;
}
