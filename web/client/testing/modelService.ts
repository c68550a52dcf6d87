// Runs the scripted model service (tools/model-service) as a child process.
import { spawn } from "node:child_process";
import { resolve } from "node:path";

export interface ModelServiceProcess {
  port: number;
  url: string;
  /** The chat requests the service received. */
  requests(): Promise<Array<{ path: string; headers: Record<string, string>; body: any; aborted: boolean }>>;
  clear(): Promise<void>;
  close(): Promise<void>;
}

export function modelServicePath(): string {
  return resolve(process.cwd(), "../tools/model-service/server.mjs");
}

export async function startModelServiceProcess(): Promise<ModelServiceProcess> {
  const child = spawn(process.execPath, [modelServicePath(), "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise<number>((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error("model service did not start")), 15000);
    child.stdout!.on("data", (d: Buffer) => {
      out += d.toString();
      const m = /listening on (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(Number(m[1]));
      }
    });
    child.on("exit", (code) => fail(new Error("model service exited with " + code)));
  });
  const url = `http://127.0.0.1:${port}`;
  return {
    port,
    url,
    requests: async () => (await fetch(url + "/__requests")).json(),
    clear: async () => {
      await fetch(url + "/__requests", { method: "DELETE" });
    },
    close: () =>
      new Promise<void>((r) => {
        child.once("exit", () => r());
        child.kill("SIGTERM");
      }),
  };
}
