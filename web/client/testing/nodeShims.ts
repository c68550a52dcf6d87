// Minimal page globals for running the client in plain Node (benchmarks).
import "fake-indexeddb/auto";

const g = globalThis as any;
if (!g.window) g.window = g;
if (!g.document) {
  g.document = {
    hidden: false,
    addEventListener() {},
    removeEventListener() {},
  };
}
