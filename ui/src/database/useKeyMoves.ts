import { useRef, type MutableRefObject } from "react";
import { flushSync } from "react-dom";

// Runs f in the first task after the next frame is drawn.
export const afterNextFrame = (f: () => void) =>
  typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => setTimeout(f, 0)) : setTimeout(f, 0);
// Runs f before the next frame is drawn.
const beforeNextFrame = (f: () => void) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(f) : setTimeout(f, 0));

// A key's times: when its press began (for a held key its first) and when this press reached the window.
export interface MoveKey {
  at: number;
  pressed: number;
}

export interface KeyMoves<S> {
  // Where the focus is headed: the target not yet applied, or the selection shown.
  target: () => S | null;
  // Applies a pending target first and answers the selection shown: keys other than moves act on it.
  settle: () => S | null;
  // Moves to `to`: at once, or as the new pending target when `key` queued behind the move still drawn.
  request: (to: S, key?: MoveKey) => void;
  // Applies `to` at once, `keyAt` being when its key went down (null for the pointer or the caller).
  apply: (to: S, keyAt: number | null) => void;
  // Forgets a pending target: a click chose the cell itself.
  drop: () => void;
}

// The window hands the page its next key only once the page is free again, so while a move is drawn the keys
// pressed meanwhile queue, and drawing a move for each of them makes every later key wait for all of them. A
// key pressed before the last move reached the screen has queued behind it: it only changes the target, and
// the target is applied once a frame passes in which no such key came, that is once the queue is empty. A
// held key's repeats then cost no drawing each, and a key pressed after them acts a frame after it arrives.
// `select` shows a selection, `shown` reads the one shown, `moveKeyAt` takes the key time of each move applied.
export function useKeyMoves<S>(select: (s: S) => void, shown: () => S | null, moveKeyAt: MutableRefObject<number | null>): KeyMoves<S> {
  const pending = useRef<{ sel: S; keyAt: number | null } | null>(null);
  // When the latest move applied reached the screen (Infinity until then), and which move that was.
  const drawnAt = useRef(-Infinity);
  const applied = useRef(0);
  // Queued keys handled, and whether a frame is awaited that sees no more of them. The next queued key is handed
  // over only after the frame that follows the last, so the count is taken in that frame and compared a frame on.
  const queued = useRef(0);
  const awaiting = useRef(false);
  const awaitQuiet = () =>
    beforeNextFrame(() => {
      const seen = queued.current;
      beforeNextFrame(() => {
        if (queued.current !== seen) return awaitQuiet();
        awaiting.current = false;
        settle();
      });
    });
  const apply = (target: S, keyAt: number | null) => {
    const n = ++applied.current;
    drawnAt.current = Infinity;
    moveKeyAt.current = keyAt;
    select(target);
    afterNextFrame(() => {
      if (applied.current === n) drawnAt.current = performance.now();
    });
  };
  const target = () => pending.current?.sel ?? shown();
  const settle = () => {
    const next = pending.current;
    pending.current = null;
    if (next) flushSync(() => apply(next.sel, next.keyAt));
    return shown();
  };
  const request = (to: S, key?: MoveKey) => {
    if (key && key.pressed < drawnAt.current) {
      pending.current = { sel: to, keyAt: key.at };
      queued.current++;
      if (!awaiting.current) {
        awaiting.current = true;
        awaitQuiet();
      }
    } else {
      pending.current = null;
      apply(to, key?.at ?? null);
    }
  };
  const drop = () => {
    pending.current = null;
  };
  return { target, settle, request, apply, drop };
}
