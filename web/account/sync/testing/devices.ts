// Simulated devices for synchronisation tests and benchmarks: each holds its
// own snapshot of the synchronised stores and its own sync stamp, and runs the
// real backend run (or the general sync of a backup provider) against a real
// server. One process holds several devices by swapping the signed-in tokens.

import { StoreName } from "../../../foundation/constants";
import type { AppState } from "../../../foundation/persist";
import { useUserStore } from "../../user";
import { createBackendClient, type SyncClient } from "../providers";
import { generalSync } from "../general";
import { runBackendSync, type LocalState, type RunSettings } from "../run";
import type { SignInAnswer } from "./servers";

export interface TestMessage {
  id: string;
  role: string;
  content: string;
  date: string;
}

export interface TestSession {
  id: string;
  topic: string;
  lastUpdate: number;
  messages: TestMessage[];
  [field: string]: unknown;
}

export interface ChatSnapshot {
  sessions: TestSession[];
  currentSessionIndex: number;
  deletedSessionIds: string[];
}

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

let clock = Date.now();
/** A strictly increasing time, so every change of a test has its own. */
export function tick(): number {
  clock = Math.max(clock + 1, Date.now());
  return clock;
}

export function message(id: string, content = `text of ${id}`): TestMessage {
  return { id, role: "user", content, date: new Date(tick()).toISOString() };
}

export class Device {
  state: AppState;
  lastSyncTime = 0;
  /** Called whenever a run writes merged data into this device's stores. */
  onWrite?: () => void;

  constructor(
    readonly name: string,
    private readonly auth?: SignInAnswer,
  ) {
    this.state = { [StoreName.Chat]: { sessions: [], currentSessionIndex: 0, deletedSessionIds: [] } };
  }

  get chat(): ChatSnapshot {
    return this.state[StoreName.Chat] as unknown as ChatSnapshot;
  }

  sessionIds(): string[] {
    return this.chat.sessions.map((s) => s.id).sort();
  }

  session(id: string): TestSession | undefined {
    return this.chat.sessions.find((s) => s.id === id);
  }

  messageIds(id: string): string[] {
    return (this.session(id)?.messages ?? []).map((m) => m.id);
  }

  create(id: string, ...messages: TestMessage[]): void {
    this.chat.sessions.unshift({ id, topic: `topic ${id}`, lastUpdate: tick(), messages });
  }

  append(id: string, m: TestMessage): void {
    const s = this.session(id);
    if (!s) throw new Error(`${this.name} has no session ${id}`);
    s.messages.push(m);
    s.lastUpdate = tick();
  }

  delete(id: string): void {
    const i = this.chat.sessions.findIndex((s) => s.id === id);
    if (i >= 0) this.chat.sessions.splice(i, 1);
    if (!this.chat.deletedSessionIds.includes(id)) this.chat.deletedSessionIds.push(id);
  }

  /** This device is the one signed in now (same account, this device's tokens). */
  signIn(): void {
    if (!this.auth) throw new Error(`${this.name} has no account`);
    const { user, accessToken, refreshToken, expiresIn } = this.auth;
    useUserStore.getState().setAuth(user, accessToken, refreshToken, expiresIn);
  }

  runSettings(): RunSettings {
    const stamp = { lastSyncTime: () => this.lastSyncTime, markSyncTime: (t?: number) => (this.lastSyncTime = t ?? Date.now()) };
    return {
      provider: () => "backend",
      ...stamp,
      backendClient: () => createBackendClient(stamp),
      local: this.localState(),
    };
  }

  /** One backend run of this device. */
  backendSync(): Promise<boolean> {
    this.signIn();
    return runBackendSync(this.runSettings(), true);
  }

  /** The general sync of a backup provider (WebDAV, Redis REST). */
  async backupSync(client: SyncClient): Promise<void> {
    await generalSync(client, "", this.localState(), () => (this.lastSyncTime = Date.now()));
  }

  private localState(): LocalState {
    return {
      read: () => clone(this.state),
      write: (s) => {
        this.state = clone(s);
        this.onWrite?.();
      },
    };
  }
}
