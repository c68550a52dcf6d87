// Serves one page whose entry module is given as source text, through the web
// project's own Vite set-up, for browser tests, benchmarks and screenshots.
// The entry behaves as if it lived in this folder, so it imports the app's
// modules and packages like any file here.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { build, createServer } from "vite";

const here = import.meta.dirname;
const webRoot = resolve(here, "../../..");

const template = (title) => `<!doctype html>
<html lang="zh-CN">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>${title}</title>
    <link rel="icon" href="data:," />
  </head>
  <body>
    <div id="root"></div>
    <script type="module" src="/__page_entry.tsx"></script>
  </body>
</html>`;

/**
 * Starts Vite on a free loopback port with the page at "/__page.html".
 * With `production`, the page is built as the app is built for release
 * (minified, production React) and served from a temporary folder.
 * Answers { url, close }.
 */
export async function servePage({ source, title = "page", production = false }) {
  if (production) return serveBuilt({ source, title });
  const entryId = join(here, "__page_entry.tsx");
  const plugin = {
    name: "veyra-virtual-page",
    resolveId(id) {
      if (id === "/__page_entry.tsx" || id === entryId) return entryId;
      return null;
    },
    load(id) {
      if (id === entryId) return source;
      return null;
    },
    configureServer(server) {
      server.middlewares.use(async (req, res, next) => {
        if ((req.url ?? "").split("?")[0] !== "/__page.html") return next();
        const html = await server.transformIndexHtml(req.url, template(title));
        res.setHeader("Content-Type", "text/html; charset=utf-8");
        res.end(html);
      });
    },
  };
  const server = await createServer({
    root: webRoot,
    configFile: join(webRoot, "vite.config.ts"),
    plugins: [plugin],
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
    logLevel: "error",
  });
  await server.listen();
  const { port } = server.httpServer.address();
  return { url: `http://127.0.0.1:${port}/__page.html`, close: () => server.close() };
}

const contentTypes = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".json": "application/json" };

async function serveBuilt({ source, title }) {
  const entryId = join(here, "__page_entry.tsx");
  const htmlId = join(here, "__page.html");
  const outDir = mkdtempSync(join(tmpdir(), "veyra-page-"));
  await build({
    root: webRoot,
    configFile: join(webRoot, "vite.config.ts"),
    base: "/",
    logLevel: "error",
    plugins: [
      {
        name: "veyra-virtual-page",
        resolveId: (id) => (id === htmlId || id === entryId || id === "./__page_entry.tsx" ? (id === htmlId ? htmlId : entryId) : null),
        load: (id) => (id === htmlId ? template(title).replace("/__page_entry.tsx", "./__page_entry.tsx") : id === entryId ? source : null),
      },
    ],
    build: { outDir, emptyOutDir: true, rollupOptions: { input: htmlId } },
  });
  const server = createHttpServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    if (path === "/__page.html") path = "/ui/markdown/testing/__page.html";
    try {
      const body = readFileSync(join(outDir, path));
      res.writeHead(200, { "content-type": contentTypes[extname(path)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/__page.html`,
    close: async () => {
      await new Promise((r) => server.close(r));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/** Launch options of the system's Chromium for headless runs. */
export const chromiumOptions = {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
};
