import { useLayoutEffect } from "react";

declare global {
  interface Window {
    // Set by a bench watching the page (bench/window): named moments of its work are noted here, on
    // performance.now(). Unset, nothing is noted or kept.
    __qxMarks?: [string, number][];
  }
}

export function mark(name: string): void {
  if (typeof window !== "undefined") window.__qxMarks?.push([name, performance.now()]);
}

// For a bench: marks each commit of the component ("NAME commit"), its layout forced right after ("NAME
// layout", style and layout of what the commit changed), the next frame ("NAME frame") and the first task after
// that frame's painting ("NAME painted"). Forces nothing unless watched.
export function useCommitMarks(name: string): void {
  useLayoutEffect(() => {
    const marks = typeof window !== "undefined" ? window.__qxMarks : undefined;
    if (!marks) return;
    mark(`${name} commit`);
    document.body.getBoundingClientRect();
    mark(`${name} layout`);
    requestAnimationFrame(() => {
      mark(`${name} frame`);
      const after = new MessageChannel();
      after.port1.onmessage = () => mark(`${name} painted`);
      after.port2.postMessage(null);
    });
  });
}
