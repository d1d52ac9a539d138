import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import type { WidgetConfig } from "../src/bridge/types";
import { newConfig, newOptions, refreshSeconds, writeConfig } from "../src/database/dashboard/config";
import { moved, placeNew, resized } from "../src/database/dashboard/layout";
import { thinned } from "../src/database/dashboard/Chart";
import { Refresher } from "../src/database/dashboard/schedule";
import { WidgetEditor } from "../src/database/dashboard/WidgetEditor";

describe("widget configurations", () => {
  it("are written with exactly the stored keys, in order, whatever the page held", () => {
    const composed = {
      name: "Sales",
      source: "SELECT day, total FROM s",
      interval: 5,
      extra: 1,
      options: {
        type: "composed",
        config: {
          layout: "vertical",
          axis: { y: { hidden: false, colour: "red" }, x: { hidden: true } },
          categoryDataKey: "day",
          bars: [{ fill: "#4e79a7", dataKey: "total", barSize: 20, label: true }],
          lines: [{ type: "monotone", stroke: "#f28e2b", dataKey: "total" }],
          areas: [],
        },
      },
    } as unknown as WidgetConfig;
    expect(JSON.stringify(writeConfig(composed))).toBe(
      '{"name":"Sales","source":"SELECT day, total FROM s","interval":5,"options":{"type":"composed","config":' +
        '{"axis":{"x":{"hidden":true},"y":{"hidden":false}},"layout":"vertical","categoryDataKey":"day",' +
        '"bars":[{"dataKey":"total","barSize":20,"fill":"#4e79a7"}],"lines":[{"dataKey":"total","stroke":"#f28e2b","type":"monotone"}],"areas":[]}}}',
    );
    const pie = {
      name: "",
      source: "x",
      interval: 60,
      options: { type: "pie", config: { startColorIndex: 70000.7, dataKey: "n", nameKey: "k" } },
    };
    expect(JSON.stringify(writeConfig(pie as WidgetConfig))).toBe(
      '{"name":"","source":"x","interval":60,"options":{"type":"pie","config":{"nameKey":"k","dataKey":"n","startColorIndex":65535}}}',
    );
    const table = { name: "t", source: "x", interval: -3, options: { type: "table", config: { any: 1 } } };
    expect(JSON.stringify(writeConfig(table as unknown as WidgetConfig))).toBe(
      '{"name":"t","source":"x","interval":0,"options":{"type":"table","config":{}}}',
    );
  });

  it("start as the stored defaults say", () => {
    expect(newConfig()).toEqual({ name: "", source: "", interval: 20, options: { type: "table", config: {} } });
    expect(newOptions("composed")).toEqual({
      type: "composed",
      config: {
        axis: { x: { hidden: false }, y: { hidden: true } },
        layout: "horizontal",
        categoryDataKey: "",
        bars: [],
        lines: [],
        areas: [],
      },
    });
    expect(newOptions("pie", () => 0.999)).toEqual({ type: "pie", config: { nameKey: "", dataKey: "", startColorIndex: 16 } });
    expect([0, 1, 4, 5, 20, 60].map(refreshSeconds)).toEqual([0, 5, 5, 5, 20, 60]);
  });

  it("are edited field by field and a blank source is refused", () => {
    const saved: WidgetConfig[] = [];
    const { container } = render(
      <WidgetEditor
        initial={newConfig()}
        columns={["day", "total", "n"]}
        sourceEditor="plain"
        onSave={(c) => saved.push(c)}
        onCancel={() => {}}
      />,
    );
    const q = (s: string) => container.querySelector(s) as HTMLInputElement;
    fireEvent.change(q(".we-name"), { target: { value: "Totals" } });
    fireEvent.click(q(".we-save"));
    expect(saved).toEqual([]);
    expect(screen.getByText("The SQL of a widget cannot be empty.")).toBeTruthy();

    fireEvent.change(q(".we-source-text"), { target: { value: "SELECT day, total, n FROM s" } });
    fireEvent.change(q(".we-interval"), { target: { value: "60" } });
    fireEvent.change(q(".we-kind"), { target: { value: "composed" } });
    fireEvent.change(q(".we-layout"), { target: { value: "vertical" } });
    fireEvent.click(q(".we-y"));
    fireEvent.change(q(".we-category"), { target: { value: "day" } });
    fireEvent.click(q(".we-add-bar"));
    fireEvent.change(q(".we-bar-size"), { target: { value: "30" } });
    fireEvent.click(q(".we-add-line"));
    fireEvent.change(q(".we-line .we-curve"), { target: { value: "stepAfter" } });
    fireEvent.click(q(".we-add-area"));
    fireEvent.change(container.querySelectorAll(".we-area select")[0], { target: { value: "n" } });
    fireEvent.click(q(".we-save"));
    expect(JSON.stringify(saved[0])).toBe(
      '{"name":"Totals","source":"SELECT day, total, n FROM s","interval":60,"options":{"type":"composed","config":' +
        '{"axis":{"x":{"hidden":false},"y":{"hidden":false}},"layout":"vertical","categoryDataKey":"day",' +
        '"bars":[{"dataKey":"total","barSize":30,"fill":"#4e79a7"}],' +
        '"lines":[{"dataKey":"total","stroke":"#f28e2b","type":"stepAfter"}],' +
        '"areas":[{"dataKey":"n","fill":"#e15759","type":"linear"}]}}}',
    );
  });

  it("of a pie chart keep their keys and first colour", () => {
    const saved: WidgetConfig[] = [];
    const initial: WidgetConfig = {
      name: "p",
      source: "SELECT k, n FROM s",
      interval: 20,
      options: { type: "pie", config: { nameKey: "", dataKey: "", startColorIndex: 3 } },
    };
    const { container } = render(
      <WidgetEditor initial={initial} columns={["k", "n"]} sourceEditor="plain" onSave={(c) => saved.push(c)} onCancel={() => {}} />,
    );
    fireEvent.change(container.querySelector(".we-name-key")!, { target: { value: "k" } });
    fireEvent.change(container.querySelector(".we-data-key")!, { target: { value: "n" } });
    fireEvent.change(container.querySelector(".we-start-color")!, { target: { value: "16" } });
    fireEvent.click(container.querySelector(".we-save")!);
    expect(saved[0].options).toEqual({ type: "pie", config: { nameKey: "k", dataKey: "n", startColorIndex: 16 } });
  });
});

describe("chart points", () => {
  it("are thinned evenly to what a widget can draw, first row kept", () => {
    const rows = Array.from({ length: 10_000 }, (_, i) => i);
    expect(thinned(rows, 600)).toHaveLength(600);
    expect(thinned(rows, 600).slice(0, 3)).toEqual([0, 16, 33]);
    expect(thinned(rows, 600).at(-1)).toBe(9983);
    expect(thinned(rows.slice(0, 600), 600)).toHaveLength(600);
    expect(thinned([], 600)).toEqual([]);
  });
});

describe("widget geometry", () => {
  it("snaps to the grid, stays on the canvas and above the minimum size", () => {
    const b = { x: 100, y: 40, width: 400, height: 300 };
    expect(moved(b, -237, 14)).toEqual({ ...b, x: 0, y: 50 });
    expect(resized(b, -500, 26)).toEqual({ ...b, width: 200, height: 330 });
    expect(placeNew([])).toEqual({ x: 0, y: 0, width: 480, height: 300 });
    expect(placeNew([b, { x: 0, y: 0, width: 10, height: 10 }]).y).toBe(360);
  });
});

describe("refresh scheduling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A run that takes `ms` and counts how many run at once.
  function slowRun(ms: number) {
    const s = { runs: 0, inFlight: 0, most: 0 };
    const run = async () => {
      s.runs++;
      s.inFlight++;
      s.most = Math.max(s.most, s.inFlight);
      await new Promise((r) => setTimeout(r, ms));
      s.inFlight--;
    };
    return { s, run };
  }

  it("loads once shown, then every interval from the end of the last run, never two at once", async () => {
    const { s, run } = slowRun(7000);
    const r = new Refresher(run, 5);
    expect(s.runs).toBe(0);
    r.resume();
    expect(s.runs).toBe(1);
    void r.now(); // asked for by hand while one is in flight: ignored
    await vi.advanceTimersByTimeAsync(7000 + 4999);
    expect(s.runs).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.runs).toBe(2);
    await vi.advanceTimersByTimeAsync(54_000);
    expect(s.most).toBe(1);
    expect(s.runs).toBe(6); // every 12 s (7 s running, 5 s waiting): at 0, 12, 24, 36, 48 and 60 s
  });

  it("never refreshes more often than every 5 s", async () => {
    const { s, run } = slowRun(0);
    const r = new Refresher(run, 1);
    r.resume();
    await vi.advanceTimersByTimeAsync(22_000);
    expect(s.runs).toBe(5); // at 0, 5, 10, 15 and 20 s
    r.setInterval(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.runs).toBe(5);
  });

  it("pauses while hidden and catches up once shown again", async () => {
    const { s, run } = slowRun(0);
    const r = new Refresher(run, 20);
    r.resume();
    await vi.advanceTimersByTimeAsync(1);
    r.pause();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(s.runs).toBe(1);
    r.resume();
    await vi.advanceTimersByTimeAsync(1);
    expect(s.runs).toBe(2);
    r.pause();
    r.resume(); // shown again at once: not due yet
    await vi.advanceTimersByTimeAsync(19_000);
    expect(s.runs).toBe(2);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.runs).toBe(3);
  });
});
