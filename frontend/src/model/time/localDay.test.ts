(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Europe/London";
import { describe, expect, it } from "vitest";
import { localDay } from "./billing";

const ymd = (unix: number) => {
  const d = new Date(unix * 1000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

describe("localDay", () => {
  it("names each time's own local day, in any order and across the clock changes", () => {
    const times: number[] = [];
    // Every quarter hour of the days around both changes of 2025, and the seconds either side
    // of each local midnight.
    for (const day of [Date.UTC(2025, 2, 29), Date.UTC(2025, 9, 25)]) {
      for (let s = 0; s < 3 * 86400; s += 900) times.push(day / 1000 + s);
      for (let d = 0; d < 3; d++) {
        const midnight = new Date(new Date(day).getUTCFullYear(), new Date(day).getUTCMonth(), new Date(day).getUTCDate() + d).getTime() / 1000;
        times.push(midnight - 1, midnight, midnight + 1);
      }
    }
    const shuffled = times.map((_, i) => times[(i * 7919) % times.length]);
    for (const t of [...times, ...shuffled, ...times.slice().reverse()]) expect(localDay(t), String(t)).toBe(ymd(t));
  });
});
