// Hooks the shell calls into layers that are wired by the composition root
// (ui/main.tsx). Nothing here registers itself; unset hooks do nothing.

export type StartupCheck = () => void | Promise<void>;

export interface StartupUpdateChecks {
  /** Runs inside the desktop host; decides itself whether the host is portable. */
  portable?: StartupCheck;
  /** The installed build's updater check and prompt. */
  installed?: StartupCheck;
  /** The Android container's version check. */
  android?: StartupCheck;
}

let updateChecks: StartupUpdateChecks = {};
let backupExporter: (() => Promise<void>) | undefined;
let mcpInitializer: (() => Promise<void>) | undefined;

/** The three update checks the shell runs 3000 ms after it mounts. */
export function setStartupUpdateChecks(checks: StartupUpdateChecks): void {
  updateChecks = { ...checks };
}

export function getStartupUpdateChecks(): StartupUpdateChecks {
  return updateChecks;
}

/** Replaces the backup export the error guard runs before it clears all data (the account layer's by default). */
export function setBackupExporter(fn: (() => Promise<void>) | undefined): void {
  backupExporter = fn;
}

export function getBackupExporter(): (() => Promise<void>) | undefined {
  return backupExporter;
}

/** Starts the MCP system at mount; set only when MCP is enabled. */
export function setMcpInitializer(fn: (() => Promise<void>) | undefined): void {
  mcpInitializer = fn;
}

export function getMcpInitializer(): (() => Promise<void>) | undefined {
  return mcpInitializer;
}
