import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The native build embeds ../dist-renderer; every URL in it is relative to the entry page.
export default defineConfig({
  plugins: [react()],
  base: "./",
  build: {
    outDir: "../dist-renderer",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
});
