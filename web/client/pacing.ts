// Frame pacing of streamed text: the waiting text is moved to the shown text a
// little at a time, once per display frame, so that replies appear smoothly.

export type FrameScheduler = (cb: () => void) => void;

let scheduler: FrameScheduler | undefined;

/** Replaces the frame scheduler (benchmarks and tests drive frames themselves). */
export function setFrameScheduler(next: FrameScheduler | undefined): void {
  scheduler = next;
}

export function nextFrame(cb: () => void): void {
  if (scheduler) return scheduler(cb);
  const raf = (globalThis as { requestAnimationFrame?: (cb: () => void) => number })
    .requestAnimationFrame;
  if (typeof raf === "function") raf.call(globalThis, cb);
  else setTimeout(cb, 16);
}

/** Number of characters moved in one frame for a backlog of `waiting` characters. */
export function charsPerFrame(waiting: number): number {
  return Math.max(1, Math.round(waiting / 60));
}

export interface PacedText {
  shown: string;
  waiting: string;
}

/** One frame: moves the front of the waiting text to the shown text; yields the moved piece. */
export function paceStep(state: PacedText): string {
  if (state.waiting.length === 0) return "";
  const n = charsPerFrame(state.waiting.length);
  const piece = state.waiting.slice(0, n);
  state.shown += piece;
  state.waiting = state.waiting.slice(n);
  return piece;
}

/** Shows the whole waiting text at once (a call that ends without onFinish). */
export function flushWaiting(
  state: PacedText,
  onUpdate: ((shown: string, piece: string) => void) | undefined,
): void {
  if (state.waiting.length === 0) return;
  const piece = state.waiting;
  state.shown += piece;
  state.waiting = "";
  onUpdate?.(state.shown, piece);
}

/**
 * Runs the pacing loop until `isDone()` holds; then moves the rest of the
 * waiting text at once.
 */
export function startPacing(
  state: PacedText,
  isDone: () => boolean,
  onUpdate: ((shown: string, piece: string) => void) | undefined,
): void {
  const frame = () => {
    if (isDone()) {
      state.shown += state.waiting;
      state.waiting = "";
      console.debug("[Response Animation] finished");
      return;
    }
    const piece = paceStep(state);
    if (piece) onUpdate?.(state.shown, piece);
    nextFrame(frame);
  };
  nextFrame(frame);
}
