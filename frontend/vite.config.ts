import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The unit tests are written in US English: their workers read dates, decimal marks and
// currency signs in it whatever this machine's language (each worker reads it once, as it
// starts, from the environment it inherits). Zones are left to the machine, and the suite
// is run in several.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
env.LC_ALL = "en_US.UTF-8";
env.LANG = "en_US.UTF-8";

// The built files are embedded in the executable under fixed names, so an asset's path
// never changes between builds and the embedding step needs no manifest.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    sourcemap: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/app.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testSetup.ts"],
    // The screen tests render whole screens in jsdom: on a small machine that also builds
    // and runs the browser tests, one can take longer than the default 5 s without anything
    // being wrong. A hang still fails.
    testTimeout: 20_000,
  },
});
