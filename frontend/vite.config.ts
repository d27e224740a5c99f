import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The built files are embedded in the executable under fixed names, so an asset's path
// never changes between builds and the embedding step needs no manifest.
// The desktop engine fetches `crossorigin` links from the program's own scheme in CORS
// mode and then drops the style sheet; the page and its files share one origin anyway.
const sameOriginAssets: Plugin = {
  name: "zorvane-same-origin-assets",
  transformIndexHtml: (html) => html.replace(/ crossorigin(="[^"]*")?/g, ""),
};

export default defineConfig({
  plugins: [react(), sameOriginAssets],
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
  },
});
