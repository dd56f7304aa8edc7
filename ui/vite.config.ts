// Builds the three pages (library, settings, reader) into dist/, which the
// executable embeds and serves from its own scheme.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

const here = import.meta.dirname;

export default defineConfig({
  plugins: [preact()],
  // The PDF renderer's character maps and symbol fonts, inlined as modules.
  assetsInclude: ["**/*.bcmap", "**/*.pfb"],
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The pages' policy forbids inline scripts; keep every module a file.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(here, "index.html"),
        settings: resolve(here, "settings.html"),
        reader: resolve(here, "reader.html"),
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
