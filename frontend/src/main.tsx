import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { BillingLoad } from "./screens/surfaces/BillingLoad";
import { surfaceOf } from "./screens/surfaces/surface";
import { StickiesRail, WorkspaceToolbar } from "./screens/surfaces/WorkspaceToolbar";
import "./styles.css";

// One bundle, several pages: the view's address says which one it shows.
function Surface() {
  const s = surfaceOf(window.location.search);
  switch (s.kind) {
    case "billingload":
      return <BillingLoad note={s.note} />;
    case "toolbar":
      return <WorkspaceToolbar workspaceId={s.workspaceId} />;
    case "stickies":
      return <StickiesRail />;
    default:
      return <App />;
  }
}

const surface = surfaceOf(window.location.search).kind;
if (surface === "toolbar" || surface === "stickies") document.documentElement.classList.add("transparent-surface");

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Surface />
  </StrictMode>,
);
