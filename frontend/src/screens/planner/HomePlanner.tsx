// The home screen's "Plan my day" and "Wind down": the first highlighted before 15:00,
// the second from then on. Closing either from here leaves the calendar's banners alone.
import { lazy, Suspense, useState } from "react";
import { hasCommand } from "../../bridge/available";
import { Button } from "../../ui/Button";
import { WIND_DOWN_HOUR } from "../../model/planner/hours";
// The buttons' spacing: home shows them before either dialog's chunk has loaded.
import "./homePlanner.css";

const MorningPlan = lazy(() => import("./MorningPlan").then((m) => ({ default: m.MorningPlan })));
const WindDown = lazy(() => import("./WindDown").then((m) => ({ default: m.WindDown })));

export function HomePlanner() {
  const [open, setOpen] = useState<"plan" | "wind" | null>(null);
  if (!hasCommand("planner_candidates") || !hasCommand("shutdown_summary")) return null;
  const evening = new Date().getHours() >= WIND_DOWN_HOUR;
  return (
    <span className="home-planner" data-no-picture>
      <Button variant={evening ? "secondary" : "primary"} title="Start the day: pick what you're doing today" onClick={() => setOpen("plan")}>
        Plan my day
      </Button>
      <Button variant={evening ? "primary" : "secondary"} title="End the day: what got done, what moves to tomorrow" onClick={() => setOpen("wind")}>
        Wind down
      </Button>
      <Suspense fallback={null}>
        {open === "plan" && (
          <MorningPlan
            workspaceId={null}
            onClose={() => setOpen(null)}
            onReviewCalendar={() => {
              setOpen(null);
              window.location.hash = "/calendar";
            }}
          />
        )}
        {open === "wind" && <WindDown workspaceId={null} onClose={() => setOpen(null)} />}
      </Suspense>
    </span>
  );
}
