import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { columnFit } from "../src/database/columns";
import type { ResultsApi } from "../src/database/results/client";
import type { Cell } from "../src/database/results/decode";
import type { Summary } from "../src/database/results/store";
import { ResultGrid } from "../src/database/ResultGrid";
import { fakeBridge } from "./fakeBridge";

afterEach(cleanup);

const ROWS = 1000;
const row = (r: number): Cell[] => [r, `name ${r}`.repeat(r === 0 ? 3 : 1)];
const rowsFrom = (s: number, e: number) => Array.from({ length: Math.min(e, ROWS) - s }, (_, i) => row(s + i));

// A result still arriving, as the worker's first summary gives it, and a worker that answers rows on request.
function arriving(head?: Cell[][]) {
  const result: Summary = {
    id: 1,
    columns: [
      { name: "id", datatype: "INTEGER" },
      { name: "name", datatype: "TEXT" },
    ],
    rowCount: ROWS,
    rowsAffected: null,
    duration: 0,
    complete: false,
    head,
  };
  const api = {
    rows: vi.fn(async (_: number, s: number, e: number) => rowsFrom(s, e)),
    complete: () => new Promise<Summary>(() => {}),
  } as unknown as ResultsApi;
  return { result, api };
}

const firstRowText = () => [...document.querySelectorAll('.grid-row[data-row="0"] .grid-cell')].map((c) => c.textContent);
const widths = () => [...document.querySelectorAll('.grid-row[data-row="0"] .grid-cell')].map((c) => (c as HTMLElement).style.width);

describe("a result's first rows", () => {
  it.each([
    ["a whole block of first rows: shown by the first render, sized once, nothing asked", 256, []],
    ["a few first rows: shown at once, the rest of their block asked for", 10, [[1, 0, 256]]],
    ["no first rows: asked for", undefined, [[1, 0, 256]]],
  ])("%s", async (_, count, asked) => {
    fakeBridge({ get_storage: () => "null" });
    const { result, api } = arriving(count === undefined ? undefined : rowsFrom(0, count));
    render(<ResultGrid api={api} result={result} dialect={null} />);
    const shown = firstRowText();
    const sized = widths();
    await waitFor(() => expect(firstRowText()).toEqual(["0", "name 0name 0name 0"]));
    expect(widths()[1]).toBe(`${columnFit("name", "TEXT", ["name 0name 0name 0"])}px`); // sized to the widest row
    expect(shown).toEqual(count === undefined ? ["", ""] : firstRowText());
    if (count !== undefined) expect(sized).toEqual(widths());
    expect(vi.mocked(api.rows).mock.calls).toEqual(asked);
  });
});

describe("a large result's first screen", () => {
  it("draws the header, sized by the first rows, then the rows a frame later", async () => {
    fakeBridge({ get_storage: () => "null" });
    const { result, api } = arriving(rowsFrom(0, 256));
    render(<ResultGrid api={api} result={{ ...result, arrived: Promise.resolve() }} dialect={null} />);
    const headWidths = () => [...document.querySelectorAll(".grid-cell.head")].map((c) => (c as HTMLElement).style.width);
    const header = headWidths();
    expect(header).toHaveLength(2);
    expect(document.querySelector(".grid-row")).toBeNull();
    await waitFor(() => expect(firstRowText()).toEqual(["0", "name 0name 0name 0"]));
    expect(widths()).toEqual(header); // no column moved when the rows came
    expect(api.rows).not.toHaveBeenCalled();
  });
});

describe("the result filter", () => {
  it("shows that it is working from the first key typed until the worker's answer, then the rows it kept", async () => {
    fakeBridge({ get_storage: () => "null" });
    const { result, api } = arriving(rowsFrom(0, 256));
    let answer: (n: number) => void = () => {};
    api.view = vi.fn(() => new Promise<number>((ok) => (answer = ok)));
    render(<ResultGrid api={api} result={{ ...result, complete: true }} dialect={null} />);
    const busy = () => document.querySelector(".grid-busy") !== null;
    expect(busy()).toBe(false);
    const input = document.querySelector(".grid-tools input") as HTMLInputElement;
    act(() => fireEvent.change(input, { target: { value: "name 7" } }));
    expect(busy()).toBe(true); // typing pauses before the filter is asked
    await waitFor(() => expect(api.view).toHaveBeenCalledWith(1, null, "name 7"));
    expect(busy()).toBe(true);
    await act(async () => answer(111));
    expect(busy()).toBe(false);
    expect(document.querySelector(".grid-stats")?.textContent).toMatch(/111/);
  });
});

describe("the first rows of a statement still running", () => {
  it("are shown with their count so far, not sorted or filtered", async () => {
    fakeBridge({ get_storage: () => "null" });
    const { result, api } = arriving(rowsFrom(0, 200));
    const first = { ...result, rowCount: 200, complete: true };
    render(<ResultGrid api={api} result={first} running dialect={null} />);
    await waitFor(() => expect(firstRowText()).toEqual(["0", "name 0name 0name 0"]));
    expect(document.querySelector(".grid-stats")?.textContent).toBe(" 200 rows so far…");
    expect((document.querySelector(".grid-tools input") as HTMLInputElement).disabled).toBe(true);
  });
});
