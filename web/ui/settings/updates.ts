// The version row's link to the update layer. The update layer is not part of
// this screen: the composition root hands it in with `setUpdateChecker`; until
// then the row shows the build's version and a check finds nothing newer.

import { getBuildInfo } from "../../foundation/build";

export interface UpdateChecker {
  /** The version this program runs, e.g. "v2.16.11"; empty when unknown. */
  localVersion(): string;
  /** The newest published version; `force` skips any cached answer. */
  checkLatest(force: boolean): Promise<string | undefined>;
  /** Starts the update to the newest version (download page or self-updater). */
  goToUpdate(): void;
  /**
   * The OpenAI usage of this month for the balance row (outside the desktop
   * build); `force` skips the one-minute cache. Without it the row is not shown.
   */
  checkUsage?(force: boolean): Promise<{ used: number; subscription: number } | undefined>;
}

const buildVersion = () => getBuildInfo().version ?? "";

/** Until the update layer registers: the build's version, no remote version. */
const noUpdateLayer: UpdateChecker = {
  localVersion: buildVersion,
  checkLatest: async () => undefined,
  goToUpdate: () => {},
};

let checker: UpdateChecker = noUpdateLayer;

/** Called once by the composition root; `undefined` restores the build-only behaviour. */
export function setUpdateChecker(next: UpdateChecker | undefined): void {
  checker = next ?? noUpdateLayer;
}

export function getUpdateChecker(): UpdateChecker {
  return checker;
}

/** The version as the row shows it: "unknown" when there is none. */
export function formatVersion(version: string | undefined | null): string {
  const v = (version ?? "").trim();
  return v === "" ? "unknown" : v;
}
