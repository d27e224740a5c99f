// A torn window's toolbar page: the workspace toolbar for the window its id names.
import WorkspaceChrome from "./WorkspaceChrome";

export default function TornChrome({ ws, win, url }: { ws: string; win: string; url: string }) {
  return <WorkspaceChrome workspaceId={ws} torn={{ win, url }} />;
}
