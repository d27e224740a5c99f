// The invoicing front end's figures (Node): an invoice of 200 lines drawn with jsPDF beside
// jsPDF writing the same text bare, and a year of 26,000 entries in 200 groups valued,
// with the heap it takes. Reported, never asserted.
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "..", "frontend");
const r = spawnSync("npx", ["vitest", "bench", "--run", "src/screens/invoicing/invoicing.bench.ts"], {
  cwd: frontend,
  stdio: "inherit",
  env: { ...process.env, NODE_OPTIONS: `${process.env.NODE_OPTIONS ?? ""} --expose-gc`.trim() },
});
process.exit(r.status ?? 1);
