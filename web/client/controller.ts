// Registry of running requests, keyed by session id and message id.

const controllers: Record<string, AbortController> = {};

function key(sessionId: string, messageId: string): string {
  return `${sessionId},${messageId}`;
}

export const controllerPool = {
  addController(sessionId: string, messageId: string, controller: AbortController): string {
    const k = key(sessionId, messageId);
    controllers[k] = controller;
    return k;
  },
  stop(sessionId: string, messageId: string): void {
    controllers[key(sessionId, messageId)]?.abort();
  },
  stopAll(): void {
    for (const c of Object.values(controllers)) c.abort();
  },
  hasPending(): boolean {
    return Object.keys(controllers).length > 0;
  },
  remove(sessionId: string, messageId: string): void {
    delete controllers[key(sessionId, messageId)];
  },
};
