import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Grid, ROW_HEIGHT, type GridSource, type Selection } from "../src/database/Grid";
import type { Cell } from "../src/database/results/decode";
import { fakeBridge } from "./fakeBridge";

// jsdom lays nothing out: the scroller gets a view of VIEW pixels whose sticky header takes HEAD of them, and a
// scroll offset the browser would clamp to its range (header and body less the view).
const VIEW = 317;
const HEAD = 25;
const stubbed = ["clientHeight", "offsetTop", "scrollTop"] as const;
const saved = stubbed.map((name) => [name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)] as const);
const offsets = new WeakMap<Element, number>();
const isScroller = (e: Element) => e.classList.contains("grid-scroll");
const maxScroll = (e: Element) => {
  const body = e.querySelector<HTMLElement>(".grid-body");
  return Math.max(0, HEAD + parseFloat(body?.style.height || "0") - VIEW);
};

beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get() {
      return isScroller(this) ? VIEW : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "offsetTop", {
    configurable: true,
    get() {
      return this.classList.contains("grid-body") ? HEAD : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "scrollTop", {
    configurable: true,
    get() {
      return offsets.get(this) ?? 0;
    },
    set(v: number) {
      offsets.set(this, isScroller(this) ? Math.max(0, Math.min(maxScroll(this), Math.round(v))) : 0);
    },
  });
});

afterAll(() => {
  for (const [name, d] of saved) {
    if (d) Object.defineProperty(HTMLElement.prototype, name, d);
    else delete (HTMLElement.prototype as any)[name];
  }
});

afterEach(cleanup);

// Rows whose one cell is their number; `fetched` gets the first row of each range read.
function source(count: number, fetched?: number[]): GridSource {
  return {
    columns: [{ name: "n", datatype: "INTEGER" }],
    rowCount: count,
    version: 0,
    fetch: async (s, e) => {
      fetched?.push(s);
      return Array.from({ length: e - s }, (_, i): Cell[] => [s + i]);
    },
  };
}

interface HarnessProps {
  count: number;
  onSelect?: (s: Selection | null) => void;
  onEdit?: (row: number, column: number, text: string) => void;
  fetched?: number[];
}

function Harness({ count, onSelect, onEdit, fetched }: HarnessProps) {
  const [sel, setSel] = useState<Selection | null>(null);
  const [src] = useState(() => source(count, fetched));
  return (
    <Grid
      source={src}
      selection={sel}
      onSelect={(s) => {
        onSelect?.(s);
        setSel(s);
      }}
      onEdit={onEdit}
    />
  );
}

const scroller = () => document.querySelector<HTMLElement>(".grid-scroll")!;

// Until the task after the next frame.
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
// Keys that queued while the grid was behind are applied once a whole frame passed with none of them.
const quiet = async () => {
  await nextFrame();
  await nextFrame();
};

// Scrolls as the browser does: the offset clamped to the range, then a scroll event.
async function scrollTo(top: number) {
  scroller().scrollTop = top;
  fireEvent.scroll(scroller());
  await nextFrame();
}

// The rows drawn that show in the view below the header, as [row, top, bottom] in the scroller's view (0 at its
// top edge). They are placed in a band that sticks under the header within the body.
function inView() {
  const body = document.querySelector<HTMLElement>(".grid-body")!;
  const band = document.querySelector<HTMLElement>(".grid-band")!;
  const bodyTop = HEAD - scroller().scrollTop;
  const height = parseFloat(band.style.height);
  const at = Math.min(Math.max(bodyTop, parseFloat(band.style.top)), bodyTop + parseFloat(body.style.height) - height);
  const [from, to] = [Math.max(HEAD, at), Math.min(VIEW, at + height)];
  return [...band.querySelectorAll<HTMLElement>(".grid-row")]
    .map((r) => {
      const y = at + parseFloat(r.style.top);
      return [Number(r.dataset.row), y, y + ROW_HEIGHT] as const;
    })
    .filter(([, t, b]) => b > from && t < to)
    .sort((a, b) => a[0] - b[0]);
}

// The rows in view follow one another from the header to the bottom edge, or to the last row.
function expectFilled(count: number) {
  const rows = inView();
  expect(rows.length).toBeGreaterThan(0);
  expect(rows[0][1]).toBeLessThanOrEqual(HEAD);
  rows.slice(1).forEach((r, i) => {
    expect(r[0]).toBe(rows[i][0] + 1);
    expect(r[1]).toBeCloseTo(rows[i][2], 6);
  });
  const last = rows[rows.length - 1];
  if (last[0] !== count - 1) expect(last[2]).toBeGreaterThanOrEqual(VIEW);
  return rows;
}

describe("the grid's rows below its header", () => {
  beforeEach(() => void fakeBridge({ get_storage: () => "null" }));

  // A range of its own height and a scaled one (ten million rows outgrow what WebKit lays out).
  it.each([1000, 10_000_000])("%i rows fill the band at the top, in the middle and at the end", async (count) => {
    render(<Harness count={count} />);
    await scrollTo(0);
    expect(expectFilled(count)[0]).toEqual([0, HEAD, HEAD + ROW_HEIGHT]);
    await scrollTo(maxScroll(scroller()) / 2);
    expectFilled(count);
    await scrollTo(maxScroll(scroller()));
    const rows = expectFilled(count);
    expect(rows[rows.length - 1][0]).toBe(count - 1);
    expect(rows[rows.length - 1][2]).toBeCloseTo(VIEW, 6);
  });

  it.each([12, 1000, 10_000_000])("Ctrl+End from the first row of %i rows shows the last row whole", async (count) => {
    render(<Harness count={count} />);
    await scrollTo(0);
    fireEvent.mouseDown(document.querySelector('.grid-row[data-row="0"] .grid-cell')!);
    fireEvent.keyDown(scroller(), { key: "End", ctrlKey: true });
    fireEvent.scroll(scroller());
    await nextFrame();
    expect(document.querySelector(".grid-row .grid-cell.focus")!.closest<HTMLElement>(".grid-row")!.dataset.row).toBe(String(count - 1));
    const rows = expectFilled(count);
    const last = rows[rows.length - 1];
    expect(last[0]).toBe(count - 1);
    expect(last[1]).toBeGreaterThanOrEqual(HEAD);
    expect(last[2]).toBeLessThanOrEqual(VIEW + 1e-6);
  });
});

describe("the focused cell and the user's scrolling", () => {
  beforeEach(() => void fakeBridge({ get_storage: () => "null" }));

  // A held key's repeats queue while rows are drawn; those handled after the user scrolled away were made
  // before it, and leave the view where the user put it. A new press brings the focused cell back into view.
  it("a held key's repeats handled after a scroll of the user's leave the view there", async () => {
    render(<Harness count={10_000_000} />);
    await scrollTo(0);
    fireEvent.mouseDown(document.querySelector('.grid-row[data-row="1"] .grid-cell')!);
    fireEvent.keyDown(scroller(), { key: "PageDown" });
    fireEvent.keyDown(scroller(), { key: "PageDown", repeat: true });
    await nextFrame();
    fireEvent.scroll(scroller());
    const focused = () => Number(document.querySelector(".grid-cell.focus")?.closest<HTMLElement>(".grid-row")?.dataset.row);
    expect(scroller().scrollTop).toBeGreaterThan(0);
    const end = maxScroll(scroller());
    await scrollTo(end);
    for (let i = 0; i < 3; i++) fireEvent.keyDown(scroller(), { key: "PageDown", repeat: true });
    await nextFrame();
    expect(scroller().scrollTop).toBe(end);
    expect(inView().at(-1)![0]).toBe(10_000_000 - 1);
    // A press after the repeats may itself wait behind a move not yet drawn: it scrolls once it is applied.
    fireEvent.keyDown(scroller(), { key: "ArrowDown" });
    await waitFor(() => expect(scroller().scrollTop).toBeLessThan(end));
    await scrollTo(scroller().scrollTop);
    const row = inView().find((r) => r[0] === focused());
    expect(row && row[1] >= HEAD && row[2] <= VIEW).toBe(true);
  });
});

describe("keys that queue while the grid is behind", () => {
  beforeEach(() => void fakeBridge({ get_storage: () => "null" }));

  // Presses made before the grid has drawn its last move go to the latest target, applied once they stop
  // coming: a key after them acts a frame later, not after a render for each.
  it.each([
    ["PageDown", { key: "End", ctrlKey: true }, 10_000_000 - 1],
    ["ArrowDown", { key: "Home", ctrlKey: true }, 0],
  ])("forty held %s repeats and then %o move the focus once more", async (held, last, row) => {
    const selected: number[] = [];
    render(<Harness count={10_000_000} onSelect={(s) => s && selected.push(s.focus)} />);
    await scrollTo(0);
    fireEvent.mouseDown(document.querySelector('.grid-row[data-row="1"] .grid-cell')!);
    for (let i = 0; i < 40; i++) fireEvent.keyDown(scroller(), { key: held, repeat: i > 0 });
    fireEvent.keyDown(scroller(), last);
    await quiet();
    expect(selected.length).toBeLessThanOrEqual(3);
    expect(selected.at(-1)).toBe(row);
    await scrollTo(scroller().scrollTop);
    expect(inView().some((r) => r[0] === row && r[1] >= HEAD && r[2] <= VIEW + 1e-6)).toBe(true);
    const focused = document.querySelector(".grid-cell.focus")?.closest<HTMLElement>(".grid-row")?.dataset.row;
    expect(focused).toBe(String(row));
  });
  const focusedRow = () => Number(document.querySelector(".grid-cell.focus")?.closest<HTMLElement>(".grid-row")?.dataset.row);
  // Row 1 chosen, then Down held: the first press moves at once, its repeats queue behind that move's drawing.
  const holdDown = (repeats: number) => {
    fireEvent.mouseDown(document.querySelector('.grid-row[data-row="1"] .grid-cell')!);
    for (let i = 0; i <= repeats; i++) fireEvent.keyDown(scroller(), { key: "ArrowDown", repeat: i > 0 });
  };

  // The edit goes to the cell the focus is headed for, not the one drawn when the key came.
  it.each(["Enter", "F2"])("%s after queued moves edits the cell they lead to", async (key) => {
    const edits: [number, number, string][] = [];
    render(<Harness count={1000} onEdit={(r, c, text) => edits.push([r, c, text])} />);
    await scrollTo(0);
    holdDown(5);
    fireEvent.keyDown(scroller(), { key });
    const input = document.querySelector<HTMLInputElement>(".cell-input");
    expect(input?.closest<HTMLElement>(".grid-row")?.dataset.row).toBe("7");
    fireEvent.change(input!, { target: { value: "seventy" } });
    fireEvent.keyDown(input!, { key: "Enter" });
    expect(edits).toEqual([[7, 0, "seventy"]]);
  });

  it("a click drops the moves still queued: the focus stays where the click put it", async () => {
    render(<Harness count={1000} />);
    await scrollTo(0);
    holdDown(5);
    fireEvent.mouseDown(document.querySelector('.grid-row[data-row="4"] .grid-cell')!);
    await quiet();
    expect(focusedRow()).toBe(4);
    fireEvent.keyDown(scroller(), { key: "Enter" });
    expect(document.querySelector(".cell-input")).toBeNull();
  });

  it("queued moves read no rows on the way: only those around the start and the target", async () => {
    const fetched: number[] = [];
    const selected: number[] = [];
    render(<Harness count={10_000} fetched={fetched} onSelect={(s) => s && selected.push(s.focus)} />);
    await scrollTo(0);
    holdDown(1);
    await quiet();
    const before = fetched.length;
    for (let i = 0; i < 100; i++) fireEvent.keyDown(scroller(), { key: "PageDown", repeat: i > 0 });
    await quiet();
    const row = selected.at(-1)!;
    expect(row).toBeGreaterThan(1000);
    await scrollTo(scroller().scrollTop);
    expect(fetched.slice(before).filter((start) => start < row - 256)).toEqual([]);
  });
});
