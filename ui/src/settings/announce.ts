import { useEffect, useMemo } from "react";
import { debounce } from "../base/debounce";
import { bridge } from "../bridge/client";

export const ANNOUNCE_DELAY_MS = 600;

// Emits `event` 600 ms after the last change; a new change restarts the wait. A change
// still waiting when the page goes is announced at once.
export function announcer(emit: () => void) {
  return debounce(emit, ANNOUNCE_DELAY_MS);
}

export function useAnnouncer(event: string) {
  const a = useMemo(
    () =>
      announcer(
        () =>
          void bridge()
            .emit(event)
            .catch(() => {}),
      ),
    [event],
  );
  useEffect(() => () => a.flush(), [a]);
  return a;
}
