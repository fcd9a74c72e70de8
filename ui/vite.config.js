import { defineConfig } from "vite";

// One page, one script, one style sheet: the program embeds exactly what lands in dist/.
export default defineConfig({
  base: "/",
  publicDir: "public",
  esbuild: {
    jsx: "automatic",
    jsxImportSource: "preact",
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // Small files must stay files: the page carries no inline data.
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // lightningcss also writes fallbacks for the modern colour syntax the style sheet uses.
    cssMinify: "lightningcss",
    target: "es2022",
  },
});
