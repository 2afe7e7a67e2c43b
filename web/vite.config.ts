// Two pages, one shared chunk: the settings window (index.html) and the
// recorder overlay (recorder.html). The output becomes the program's built-in
// asset table, so paths are relative and nothing is inlined from outside.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const root = import.meta.dirname;

export default defineConfig({
  root,
  base: "./",
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { "@shared": resolve(root, "shared") },
  },
  build: {
    // TARNWICK_WEB_OUT lets each build tree keep its own output.
    outDir: process.env.TARNWICK_WEB_OUT ?? resolve(root, "dist"),
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(root, "index.html"),
        recorder: resolve(root, "recorder.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    setupFiles: ["shared/testing/setup.ts"],
    // The page tests share the machine with the native suites (two cores on
    // CI): a test that waits for nothing passes in milliseconds, and one
    // starved of the processor must not fail for it.
    testTimeout: 20_000,
  },
});
