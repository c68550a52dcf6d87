// Bundles a web benchmark with the web project's bundler and runs it in Node.
//   node bench/web/run.mjs                       (the chat store benchmark)
//   node bench/web/run.mjs bench/web/<file>.ts   (another one)
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const webDir = fileURLToPath(new URL("../../web/", import.meta.url));
const input = process.argv[2] ? resolve(process.argv[2]) : fileURLToPath(new URL("./chat-store.bench.ts", import.meta.url));
const require = createRequire(join(webDir, "package.json"));
const { rolldown } = await import(pathToFileURL(require.resolve("rolldown")).href);

const bundle = await rolldown({ input, platform: "node", cwd: webDir, logLevel: "silent" });
const { output } = await bundle.generate({ format: "esm", codeSplitting: false });
const dir = mkdtempSync(join(tmpdir(), "veyra-web-bench-"));
const file = join(dir, "bench.mjs");
writeFileSync(file, output[0].code);
try {
  await import(pathToFileURL(file).href);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
