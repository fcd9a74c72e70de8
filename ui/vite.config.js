import { defineConfig } from "vite";

// One page, one script, one style sheet: the program embeds exactly what lands in dist/.
export default defineConfig({
  base: "/",
  publicDir: "public",
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // Small files must stay files: the page carries no inline data.
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    target: "es2022",
  },
});
