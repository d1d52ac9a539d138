import { refreshSeconds } from "./config";

export interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
  now: () => number;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

// Refreshes one widget: at most one run in flight, the next one timed from the end of the last, never
// sooner than the floor, and nothing while paused (the tab hidden). The first resume loads the widget;
// a later one runs at once when a refresh fell due meanwhile.
export class Refresher {
  private timer: unknown = null;
  private running = false;
  private paused = true;
  private lastEnd = -Infinity;
  private seconds: number;

  constructor(
    private readonly run: () => Promise<unknown>,
    interval: number,
    private readonly timers: Timers = realTimers,
  ) {
    this.seconds = refreshSeconds(interval);
  }

  setInterval(interval: number): void {
    this.seconds = refreshSeconds(interval);
    this.schedule();
  }

  resume(): void {
    if (!this.paused) return;
    this.paused = false;
    if (this.lastEnd === -Infinity) void this.now();
    else this.schedule();
  }

  pause(): void {
    this.paused = true;
    this.cancel();
  }

  // A refresh asked for by hand (or the first one); ignored while one is in flight.
  async now(): Promise<void> {
    if (this.running) return;
    this.cancel();
    this.running = true;
    try {
      await this.run();
    } catch {
      // the widget shows its own error
    } finally {
      this.running = false;
      this.lastEnd = this.timers.now();
      this.schedule();
    }
  }

  get inFlight(): boolean {
    return this.running;
  }

  private schedule(): void {
    this.cancel();
    if (this.paused || this.running || this.seconds === 0) return;
    const wait = Math.max(0, this.lastEnd + this.seconds * 1000 - this.timers.now());
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.now();
    }, wait);
  }

  private cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}
