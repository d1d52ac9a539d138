import { describe, expect, it } from "vitest";
import { scrollWindow } from "../src/components/scrollWindow";

const ROW = 24;
const VIEW = 317; // not a whole number of rows

// Where the rows drawn at `top` sit in the view (0 is its top edge), as [first row's top, last row's bottom].
function placed(count: number, top: number) {
  const w = scrollWindow(count, ROW, top, VIEW, 2);
  const y = (r: number) => r * ROW + w.shift - top;
  return { ...w, from: y(w.first), to: y(w.last) };
}

describe("scrollWindow", () => {
  // Small lists keep a range of their own height; past 15 million pixels it is scaled.
  it.each([12, 100_000, 1_000_000, 10_000_000, 100_000_000])("%i rows fill the view at every offset", (count) => {
    const { body } = placed(count, 0);
    expect(body).toBeLessThanOrEqual(15_000_000);
    const end = Math.max(0, body - VIEW);
    for (const top of [0, 1, end / 3, end / 2 + 0.5, end - 24, end - 1, end].map((t) => Math.min(end, Math.max(0, t)))) {
      const w = placed(count, top);
      expect(w.from).toBeLessThanOrEqual(0);
      expect(w.to).toBeGreaterThanOrEqual(Math.min(VIEW, count * ROW));
    }
    // The first row at the top edge, and at the end the last row against the bottom edge.
    const start = placed(count, 0);
    expect(start.first * ROW + start.shift).toBe(0);
    const last = placed(count, end);
    expect(last.last).toBe(count);
    if (count * ROW > VIEW) expect(last.to).toBeCloseTo(VIEW, 6);
  });

  it("ends at the last row when scrolled past the end", () => {
    const w = placed(10_000_000, 15_000_000);
    expect(w.last).toBe(10_000_000);
    expect(w.to).toBeCloseTo(VIEW, 6);
  });
});
