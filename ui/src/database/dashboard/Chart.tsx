import { useMemo } from "react";
import { Area, Bar, Cell as Slice, ComposedChart, Legend, Line, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import type { ComposedChartConfig, PieChartConfig } from "../../bridge/types";
import type { Rows } from "../queryRows";
import type { Cell } from "../results/decode";
import { cellPlain } from "../results/format";
import { sliceColor } from "./config";

type Datum = Record<string, string | number | null>;

// Numbers stay numbers (big integers too, as far as a chart can draw them); everything else is its text.
const chartValue = (c: Cell): string | number | null =>
  c === null ? null : typeof c === "number" ? c : typeof c === "bigint" ? Number(c) : typeof c === "boolean" ? Number(c) : cellPlain(c);

// A widget is a few hundred pixels wide: more points than this draw nothing more, and each costs SVG nodes on
// the page's thread at every refresh. Longer results are thinned to every n-th row for drawing.
export const MAX_POINTS = 600;

export function thinned<T>(rows: T[], max = MAX_POINTS): T[] {
  if (rows.length <= max) return rows;
  const step = rows.length / max;
  return Array.from({ length: max }, (_, i) => rows[Math.floor(i * step)]);
}

export function chartData(r: Rows): Datum[] {
  const names = r.columns.map((c) => c.name);
  return r.rows.map((row) => {
    const d: Datum = {};
    names.forEach((n, i) => (d[n] = chartValue(row[i])));
    return d;
  });
}

// The chart fills the widget's body: the box takes the free height, the container measures the box.
function ChartBox({ children }: { children: React.ReactElement }) {
  return (
    <div className="chart-box">
      <div className="chart-fill">
        <ResponsiveContainer width="100%" height="100%">
          {children}
        </ResponsiveContainer>
      </div>
    </div>
  );
}

export function ComposedView({ c, rows }: { c: ComposedChartConfig; rows: Rows }) {
  const data = useMemo(() => chartData({ ...rows, rows: thinned(rows.rows) }), [rows]);
  const category = c.categoryDataKey || rows.columns[0]?.name || "";
  const vertical = c.layout === "vertical";
  // The category runs along x in a horizontal chart and along y in a vertical one.
  // A fixed tick interval: left to choose, the axis measures the text of every category on each draw.
  const categoryAxis = { dataKey: category, type: "category" as const, interval: Math.max(0, Math.ceil(data.length / 8) - 1) };
  const valueAxis = { type: "number" as const };
  return (
    <ChartBox>
      <ComposedChart data={data} layout={c.layout} margin={{ top: 8, right: 12, bottom: 4, left: 4 }}>
        <XAxis hide={c.axis.x.hidden} {...(vertical ? valueAxis : categoryAxis)} />
        <YAxis hide={c.axis.y.hidden} {...(vertical ? categoryAxis : valueAxis)} />
        <Tooltip />
        <Legend />
        {c.areas.map((a, i) => (
          <Area key={`a${i}`} dataKey={a.dataKey} fill={a.fill} stroke={a.fill} type={a.type} isAnimationActive={false} />
        ))}
        {c.bars.map((b, i) => (
          <Bar key={`b${i}`} dataKey={b.dataKey} barSize={b.barSize} fill={b.fill} isAnimationActive={false} />
        ))}
        {c.lines.map((l, i) => (
          <Line key={`l${i}`} dataKey={l.dataKey} stroke={l.stroke} type={l.type} dot={false} isAnimationActive={false} />
        ))}
      </ComposedChart>
    </ChartBox>
  );
}

export function PieView({ c, rows }: { c: PieChartConfig; rows: Rows }) {
  const data = useMemo(() => chartData(rows), [rows]);
  const nameKey = c.nameKey || rows.columns[0]?.name || "";
  const dataKey = c.dataKey || rows.columns[1]?.name || nameKey;
  return (
    <ChartBox>
      <PieChart>
        <Tooltip />
        <Legend />
        <Pie data={data} nameKey={nameKey} dataKey={dataKey} isAnimationActive={false}>
          {data.map((_, i) => (
            <Slice key={i} fill={sliceColor(c.startColorIndex, i)} />
          ))}
        </Pie>
      </PieChart>
    </ChartBox>
  );
}
