import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { buildInfoPlugin } from "./foundation/build-plugin";

export default defineConfig({
  plugins: [react(), buildInfoPlugin()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./test/setup.ts"],
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules", "dist"],
  },
});
