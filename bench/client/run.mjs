// Bundles the client benchmark with the web project's bundler and runs it in Node.
//   node bench/client/run.mjs [other benchmark .ts, e.g. bench/web/chat-store.bench.ts]
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const webDir = fileURLToPath(new URL("../../web/", import.meta.url));
const require = createRequire(join(webDir, "package.json"));
const { rolldown } = await import(pathToFileURL(require.resolve("rolldown")).href);

const bundle = await rolldown({
  input: process.argv[2] ? resolve(process.argv[2]) : fileURLToPath(new URL("./engine-bench.ts", import.meta.url)),
  platform: "node",
  cwd: webDir,
  logLevel: "silent",
});
const { output } = await bundle.generate({ format: "esm", codeSplitting: false });
const dir = mkdtempSync(join(tmpdir(), "veyra-bench-"));
const file = join(dir, "bench.mjs");
writeFileSync(file, output[0].code);
try {
  await import(pathToFileURL(file).href);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
