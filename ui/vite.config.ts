/// <reference types="vitest/config" />
import { resolve } from "node:path";
import { defineConfig } from "vite";

const here = import.meta.dirname;
const pages = ["connections", "database", "settings", "backup"];

// The "demo" mode swaps the bridge transport for an in-page fake so the built pages can be
// opened in a plain browser (screenshots, layout work). The shell always gets the real one.
export default defineConfig(({ mode }) => ({
  base: "./",
  esbuild: { jsx: "automatic" },
  resolve: {
    alias: mode === "demo" ? [{ find: "./transport-impl", replacement: resolve(here, "demo/demo-transport.ts") }] : [],
  },
  build: {
    outDir: mode === "demo" ? "dist-demo" : "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(here, `${p}.html`)])),
      output: {
        // React and Monaco each in a file of their own, code shared by several pages in another,
        // so the names say what they hold. The loader of dynamic imports goes with React: in Monaco's
        // file it would make every page that loads anything lazily load Monaco first.
        manualChunks: (id) =>
          /node_modules\/(react|react-dom|scheduler)\/|vite\/preload-helper/.test(id)
            ? "react"
            : /node_modules\/monaco-editor\//.test(id)
              ? "monaco"
              : undefined,
        chunkFileNames: "assets/[name]-[hash].js",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    testTimeout: 30_000,
  },
}));
