import { useState } from "react";
import type { ComposedChartConfig, CurveType, PieChartConfig, WidgetConfig } from "../../bridge/types";
import { t, type Key } from "../../i18n";
import { SqlEditor } from "../SqlEditor";
import { Modal } from "../../components/Modal";
import {
  BAR_SIZES,
  configProblem,
  CURVES,
  INTERVALS,
  KINDS,
  newArea,
  newBar,
  newLine,
  newOptions,
  PALETTE,
  writeConfig,
  type Kind,
} from "./config";

// The widget's settings: every field of its configuration. `columns` are the last result's, offered as keys.
export function WidgetEditor(p: {
  initial: WidgetConfig;
  columns: string[];
  sourceEditor?: "monaco" | "plain";
  onSave: (c: WidgetConfig) => void;
  onCancel: () => void;
}) {
  const [c, setC] = useState<WidgetConfig>(p.initial);
  const [problem, setProblem] = useState<Key | null>(null);
  const set = (patch: Partial<WidgetConfig>) => setC((cur) => ({ ...cur, ...patch }));
  const kind = c.options.type;

  const save = () => {
    if (configProblem(c) === "blank") return setProblem("dash.blank");
    p.onSave(writeConfig(c));
  };

  return (
    <Modal className="modal widget-editor" label={t("dash.editWidget")} onCancel={p.onCancel}>
      <div className="we-grid">
        <label>{t("dash.name")}</label>
        <input className="input we-name" value={c.name} onChange={(e) => set({ name: e.target.value })} />
        <label>{t("dash.source")}</label>
        <div className="we-source">
          {p.sourceEditor === "plain" ? (
            <textarea className="input mono we-source-text" value={c.source} onChange={(e) => set({ source: e.target.value })} />
          ) : (
            <SqlEditor initial={c.source} onChange={(source) => set({ source })} onReady={() => {}} onRun={() => {}} onRunAll={() => {}} />
          )}
        </div>
        <label>{t("dash.interval")}</label>
        <select className="select we-interval" value={c.interval} onChange={(e) => set({ interval: Number(e.target.value) })}>
          {/* A stored interval outside the offer stays as it is until changed. */}
          {!(INTERVALS as readonly number[]).includes(c.interval) && <option value={c.interval}>{c.interval} s</option>}
          {INTERVALS.map((n) => (
            <option key={n} value={n}>
              {n === 0 ? t("dash.intervalOff") : `${n} s`}
            </option>
          ))}
        </select>
        <label>{t("dash.kind")}</label>
        <select className="select we-kind" value={kind} onChange={(e) => set({ options: newOptions(e.target.value as Kind) })}>
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`dash.kind.${k}` as Key)}
            </option>
          ))}
        </select>
        {c.options.type === "composed" && (
          <ComposedFields c={c.options.config} columns={p.columns} onChange={(config) => set({ options: { type: "composed", config } })} />
        )}
        {c.options.type === "pie" && (
          <PieFields c={c.options.config} columns={p.columns} onChange={(config) => set({ options: { type: "pie", config } })} />
        )}
      </div>
      {problem && <div className="error-text">{t(problem)}</div>}
      <div className="modal-actions">
        <button className="btn" onClick={p.onCancel}>
          {t("common.cancel")}
        </button>
        <button className="btn primary we-save" onClick={save}>
          {t("common.save")}
        </button>
      </div>
    </Modal>
  );
}

// A column name: chosen from the last result's columns, or typed when there is none yet.
function KeyField(p: { value: string; columns: string[]; onChange: (v: string) => void; className?: string; allowEmpty?: boolean }) {
  if (p.columns.length === 0)
    return <input className={`input small mono ${p.className ?? ""}`} value={p.value} onChange={(e) => p.onChange(e.target.value)} />;
  const options = p.columns.includes(p.value) || p.value === "" ? p.columns : [p.value, ...p.columns];
  return (
    <select className={`select small ${p.className ?? ""}`} value={p.value} onChange={(e) => p.onChange(e.target.value)}>
      {p.allowEmpty && <option value="">{t("dash.auto")}</option>}
      {options.map((x) => (
        <option key={x} value={x}>
          {x}
        </option>
      ))}
    </select>
  );
}

function ColorField(p: { value: string; onChange: (v: string) => void; className?: string }) {
  return (
    <select
      className={`select small ${p.className ?? ""}`}
      value={p.value}
      style={{ color: p.value }}
      onChange={(e) => p.onChange(e.target.value)}
    >
      {!(PALETTE as readonly string[]).includes(p.value) && <option value={p.value}>{p.value}</option>}
      {PALETTE.map((x) => (
        <option key={x} value={x} style={{ color: x }}>
          ■ {x}
        </option>
      ))}
    </select>
  );
}

function CurveField(p: { value: CurveType; onChange: (v: CurveType) => void }) {
  return (
    <select className="select small we-curve" value={p.value} onChange={(e) => p.onChange(e.target.value as CurveType)}>
      {CURVES.map((x) => (
        <option key={x} value={x}>
          {x}
        </option>
      ))}
    </select>
  );
}

const patchAt = <T,>(list: T[], i: number, patch: Partial<T>): T[] => list.map((x, j) => (j === i ? { ...x, ...patch } : x));

// One series of a composed chart: its kind, its column, the kind's own settings, and Remove.
function SeriesRow(p: {
  kind: "bar" | "line" | "area";
  dataKey: string;
  columns: string[];
  onKey: (v: string) => void;
  onRemove: () => void;
  children: React.ReactNode;
}) {
  return (
    <div className={`we-row we-${p.kind}`}>
      <span className="badge">{t(`dash.${p.kind}`)}</span>
      <KeyField value={p.dataKey} columns={p.columns} onChange={p.onKey} />
      {p.children}
      <button className="btn ghost icon" aria-label={t("common.remove")} onClick={p.onRemove}>
        ×
      </button>
    </div>
  );
}

function ComposedFields({
  c,
  columns,
  onChange,
}: {
  c: ComposedChartConfig;
  columns: string[];
  onChange: (c: ComposedChartConfig) => void;
}) {
  const set = (patch: Partial<ComposedChartConfig>) => onChange({ ...c, ...patch });
  const firstKey = columns[1] ?? columns[0] ?? "";
  const series = c.bars.length + c.lines.length + c.areas.length;
  return (
    <>
      <label>{t("dash.axes")}</label>
      <div className="we-row">
        <label className="check">
          <input
            type="checkbox"
            className="we-x"
            checked={!c.axis.x.hidden}
            onChange={(e) => set({ axis: { ...c.axis, x: { hidden: !e.target.checked } } })}
          />
          {t("dash.xAxis")}
        </label>
        <label className="check">
          <input
            type="checkbox"
            className="we-y"
            checked={!c.axis.y.hidden}
            onChange={(e) => set({ axis: { ...c.axis, y: { hidden: !e.target.checked } } })}
          />
          {t("dash.yAxis")}
        </label>
        <select
          className="select small we-layout"
          value={c.layout}
          onChange={(e) => set({ layout: e.target.value as ComposedChartConfig["layout"] })}
        >
          <option value="horizontal">{t("dash.horizontal")}</option>
          <option value="vertical">{t("dash.vertical")}</option>
        </select>
      </div>
      <label>{t("dash.category")}</label>
      <KeyField
        className="we-category"
        value={c.categoryDataKey}
        columns={columns}
        allowEmpty
        onChange={(v) => set({ categoryDataKey: v })}
      />
      <label>{t("dash.series")}</label>
      <div className="we-series">
        {c.bars.map((b, i) => (
          <SeriesRow
            key={`b${i}`}
            kind="bar"
            dataKey={b.dataKey}
            columns={columns}
            onKey={(dataKey) => set({ bars: patchAt(c.bars, i, { dataKey }) })}
            onRemove={() => set({ bars: c.bars.filter((_, j) => j !== i) })}
          >
            <select
              className="select small we-bar-size"
              value={b.barSize}
              onChange={(e) => set({ bars: patchAt(c.bars, i, { barSize: Number(e.target.value) }) })}
            >
              {!BAR_SIZES.includes(b.barSize) && <option value={b.barSize}>{b.barSize}</option>}
              {BAR_SIZES.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
            <ColorField value={b.fill} onChange={(fill) => set({ bars: patchAt(c.bars, i, { fill }) })} />
          </SeriesRow>
        ))}
        {c.lines.map((l, i) => (
          <SeriesRow
            key={`l${i}`}
            kind="line"
            dataKey={l.dataKey}
            columns={columns}
            onKey={(dataKey) => set({ lines: patchAt(c.lines, i, { dataKey }) })}
            onRemove={() => set({ lines: c.lines.filter((_, j) => j !== i) })}
          >
            <CurveField value={l.type} onChange={(type) => set({ lines: patchAt(c.lines, i, { type }) })} />
            <ColorField value={l.stroke} onChange={(stroke) => set({ lines: patchAt(c.lines, i, { stroke }) })} />
          </SeriesRow>
        ))}
        {c.areas.map((a, i) => (
          <SeriesRow
            key={`a${i}`}
            kind="area"
            dataKey={a.dataKey}
            columns={columns}
            onKey={(dataKey) => set({ areas: patchAt(c.areas, i, { dataKey }) })}
            onRemove={() => set({ areas: c.areas.filter((_, j) => j !== i) })}
          >
            <CurveField value={a.type} onChange={(type) => set({ areas: patchAt(c.areas, i, { type }) })} />
            <ColorField value={a.fill} onChange={(fill) => set({ areas: patchAt(c.areas, i, { fill }) })} />
          </SeriesRow>
        ))}
        <div className="we-row">
          <button className="btn small we-add-bar" onClick={() => set({ bars: [...c.bars, newBar(firstKey, series)] })}>
            + {t("dash.bar")}
          </button>
          <button className="btn small we-add-line" onClick={() => set({ lines: [...c.lines, newLine(firstKey, series)] })}>
            + {t("dash.line")}
          </button>
          <button className="btn small we-add-area" onClick={() => set({ areas: [...c.areas, newArea(firstKey, series)] })}>
            + {t("dash.area")}
          </button>
        </div>
      </div>
    </>
  );
}

function PieFields({ c, columns, onChange }: { c: PieChartConfig; columns: string[]; onChange: (c: PieChartConfig) => void }) {
  return (
    <>
      <label>{t("dash.nameKey")}</label>
      <KeyField className="we-name-key" value={c.nameKey} columns={columns} allowEmpty onChange={(v) => onChange({ ...c, nameKey: v })} />
      <label>{t("dash.dataKey")}</label>
      <KeyField className="we-data-key" value={c.dataKey} columns={columns} allowEmpty onChange={(v) => onChange({ ...c, dataKey: v })} />
      <label>{t("dash.colors")}</label>
      <select
        className="select small we-start-color"
        value={c.startColorIndex % PALETTE.length}
        onChange={(e) => onChange({ ...c, startColorIndex: Number(e.target.value) })}
      >
        {PALETTE.map((x, i) => (
          <option key={x} value={i} style={{ color: x }}>
            ■ {i + 1}
          </option>
        ))}
      </select>
    </>
  );
}
