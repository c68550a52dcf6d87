// Build step (runs in Node under Vite): writes the build information into the
// page as <meta name="config" content="{…}">, which readBuildInfo reads back.

import { execSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { BUILD_META_NAME, buildInfoFromEnv, type BuildInfo } from "./build";

function git(cmd: string): string | undefined {
  try {
    const out = execSync(cmd, { stdio: ["ignore", "pipe", "ignore"] }).toString().trim();
    return out || undefined;
  } catch {
    return undefined;
  }
}

/** The build information from the package version, the last commit and the build variables. */
export function collectBuildInfo(
  env: Record<string, string | undefined> = process.env,
  root = process.cwd(),
): BuildInfo {
  let packageVersion: string | undefined;
  try {
    packageVersion = JSON.parse(readFileSync(resolve(root, "package.json"), "utf8")).version;
  } catch {
    packageVersion = undefined;
  }
  const seconds = git("git log -1 --format=%at");
  return buildInfoFromEnv(env, {
    packageVersion,
    commitDate: seconds ? seconds + "000" : "unknown",
    commitHash: git("git log --pretty=format:'%H' -n 1")?.replace(/'/g, "") ?? "unknown",
  });
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
}

/** Vite plugin that adds the build-information meta element to index.html. */
export function buildInfoPlugin(info: BuildInfo = collectBuildInfo()) {
  return {
    name: "veyra-build-info",
    transformIndexHtml(html: string) {
      const meta = `<meta name="${BUILD_META_NAME}" content="${escapeAttribute(JSON.stringify(info))}" />`;
      return html.replace("</head>", `    ${meta}\n  </head>`);
    },
  };
}
