import { defineConfig } from "vitest/config";

// End-to-end suites: real kernel, real browser, real host. One file at a time keeps ports and
// processes from colliding on a two-core machine.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
