import { defineConfig } from "vite";

// The host embeds dist/ at build time; the dev server is what development builds of the host load.
export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic" },
  server: { port: 1420, strictPort: true, host: "localhost" },
  build: { outDir: "dist", emptyOutDir: true, target: "es2022", chunkSizeWarningLimit: 2048 },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
