import type {
  AreaItem,
  BarItem,
  ComposedChartConfig,
  CurveType,
  LineItem,
  PieChartConfig,
  WidgetConfig,
  WidgetOptions,
} from "../../bridge/types";

export const INTERVALS = [0, 5, 20, 60] as const;
export const NEW_INTERVAL = 20;
// However a stored interval reads, a widget never refreshes more often than this.
export const MIN_INTERVAL = 5;
export const BAR_SIZES = Array.from({ length: 15 }, (_, i) => 2 + i * 2);
export const NEW_BAR_SIZE = 20;
export const CURVES: CurveType[] = ["bump", "linear", "monotone", "step", "stepBefore", "stepAfter"];
export const KINDS = ["table", "composed", "pie"] as const;
export type Kind = (typeof KINDS)[number];

// Slice n of a pie takes entry (startColorIndex + n) mod 17; series pick from it too.
export const PALETTE = [
  "#4e79a7",
  "#f28e2b",
  "#e15759",
  "#76b7b2",
  "#59a14f",
  "#edc948",
  "#b07aa1",
  "#ff9da7",
  "#9c755f",
  "#bab0ac",
  "#1f77b4",
  "#ff7f0e",
  "#2ca02c",
  "#d62728",
  "#9467bd",
  "#8c564b",
  "#17becf",
] as const;

export const sliceColor = (startColorIndex: number, n: number) => PALETTE[(startColorIndex + n) % PALETTE.length];

// Seconds to the next refresh: 0 for none, else at least MIN_INTERVAL.
export const refreshSeconds = (interval: number) => (interval <= 0 ? 0 : Math.max(MIN_INTERVAL, interval));

export function newOptions(kind: Kind, random: () => number = Math.random): WidgetOptions {
  if (kind === "table") return { type: "table", config: {} };
  if (kind === "pie") return { type: "pie", config: { nameKey: "", dataKey: "", startColorIndex: Math.floor(random() * PALETTE.length) } };
  return {
    type: "composed",
    config: {
      axis: { x: { hidden: false }, y: { hidden: true } },
      layout: "horizontal",
      categoryDataKey: "",
      bars: [],
      lines: [],
      areas: [],
    },
  };
}

export const newConfig = (kind: Kind = "table"): WidgetConfig => ({
  name: "",
  source: "",
  interval: NEW_INTERVAL,
  options: newOptions(kind),
});

export const newBar = (dataKey: string, n: number): BarItem => ({ dataKey, barSize: NEW_BAR_SIZE, fill: PALETTE[n % PALETTE.length] });
export const newLine = (dataKey: string, n: number): LineItem => ({ dataKey, stroke: PALETTE[n % PALETTE.length], type: "linear" });
export const newArea = (dataKey: string, n: number): AreaItem => ({ dataKey, fill: PALETTE[n % PALETTE.length], type: "linear" });

const u32 = (n: number) => Math.min(0xffffffff, Math.max(0, Math.trunc(Number.isFinite(n) ? n : 0)));
const u16 = (n: number) => Math.min(0xffff, Math.max(0, Math.trunc(Number.isFinite(n) ? n : 0)));

// Exactly the record the core reads: every key in its order, integers in range, nothing else.
export function writeConfig(c: WidgetConfig): WidgetConfig {
  return { name: c.name, source: c.source, interval: u32(c.interval), options: writeOptions(c.options) };
}

function writeOptions(o: WidgetOptions): WidgetOptions {
  if (o.type === "table") return { type: "table", config: {} };
  if (o.type === "pie") {
    const p: PieChartConfig = { nameKey: o.config.nameKey, dataKey: o.config.dataKey, startColorIndex: u16(o.config.startColorIndex) };
    return { type: "pie", config: p };
  }
  const c = o.config;
  const composed: ComposedChartConfig = {
    axis: { x: { hidden: !!c.axis.x.hidden }, y: { hidden: !!c.axis.y.hidden } },
    layout: c.layout,
    categoryDataKey: c.categoryDataKey,
    bars: c.bars.map((b) => ({ dataKey: b.dataKey, barSize: u32(b.barSize), fill: b.fill })),
    lines: c.lines.map((l) => ({ dataKey: l.dataKey, stroke: l.stroke, type: l.type })),
    areas: c.areas.map((a) => ({ dataKey: a.dataKey, fill: a.fill, type: a.type })),
  };
  return { type: "composed", config: composed };
}

// Why a configuration cannot be saved, or null.
export function configProblem(c: WidgetConfig): "blank" | null {
  return c.source.trim() === "" ? "blank" : null;
}
