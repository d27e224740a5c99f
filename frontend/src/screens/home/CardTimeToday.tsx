import { useTimeTodayText, type TimesToday } from "../../model/workspaces/timeToday";

// A card's time recorded today: the only part of home a running timer's tick draws again.
export function CardTimeToday({ times, id, listed }: { times: TimesToday; id: string; listed: number }) {
  return <>{useTimeTodayText(times, id, listed)}</>;
}
