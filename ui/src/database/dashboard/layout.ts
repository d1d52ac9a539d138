// Widget geometry on the canvas, in CSS pixels.
export const GRID = 10;
export const MIN_WIDTH = 200;
export const MIN_HEIGHT = 140;
export const NEW_WIDTH = 480;
export const NEW_HEIGHT = 300;
const GAP = 20;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const snap = (n: number) => Math.round(n / GRID) * GRID;

// A widget dragged by (dx, dy): snapped to the grid, never above or left of the canvas.
export const moved = (b: Box, dx: number, dy: number): Box => ({ ...b, x: Math.max(0, snap(b.x + dx)), y: Math.max(0, snap(b.y + dy)) });

// A widget whose lower-right corner is dragged by (dx, dy): snapped, never below the minimum size.
export const resized = (b: Box, dx: number, dy: number): Box => ({
  ...b,
  width: Math.max(MIN_WIDTH, snap(b.width + dx)),
  height: Math.max(MIN_HEIGHT, snap(b.height + dy)),
});

// Where a new widget goes: below every other one, at the left edge.
export function placeNew(boxes: Box[]): Box {
  const bottom = boxes.reduce((m, b) => Math.max(m, b.y + b.height + GAP), 0);
  return { x: 0, y: boxes.length ? snap(bottom) : 0, width: NEW_WIDTH, height: NEW_HEIGHT };
}
