// "zorvane://projects" in a workspace tab: the projects view locked to that workspace and
// its children; "new=1" opens the New project form at once.
import { ProjectsView } from "./ProjectsView";

export default function ProjectsPage() {
  const q = new URLSearchParams(window.location.search);
  return <ProjectsView lockedWorkspace={q.get("ws") || null} openNew={q.get("new") === "1"} />;
}
