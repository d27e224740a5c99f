// The moment a screen of one day (the planner's) reads its day and hours from: taken when it
// opens, and taken again when the day moves. Apart from useToday, which the first screen
// carries, so that only the planner's chunk holds it.
import { useMemo } from "react";
import { useToday } from "../useToday";

export function useDayNow(): Date {
  const today = useToday();
  // A new day is a new moment; the same day keeps the first.
  return useMemo(() => new Date(), [today]);
}
