// Today's "YYYY-MM-DD" for a screen that marks it: it moves at the next local midnight,
// not at whatever next draws the screen again. A timer can fire early or, across a sleep,
// late: each wake reads the day again and waits for the midnight after it, and a window
// shown or focused again reads it at once.
import { useEffect, useState } from "react";
import { endOfDay, todayText } from "./days";

export function useToday(): string {
  const [today, setToday] = useState(() => todayText());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      clearTimeout(timer);
      setToday(todayText());
      const now = new Date();
      // A little past midnight, so the day read on waking is the new one.
      timer = setTimeout(check, endOfDay(now).getTime() - now.getTime() + 50);
    };
    check();
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", check);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", check);
    };
  }, []);
  return today;
}
