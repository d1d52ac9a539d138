import { useState } from "react";
import type { RedisEntry, RedisStreamEntry, RedisValue, RedisZsetEntry } from "../../bridge/kv";
import { countText, t } from "../../i18n";
import { TextValue } from "./TextValue";

type Edit = (v: RedisValue) => void;

const without = <T,>(list: T[], i: number) => list.filter((_, j) => j !== i);
const replaced = <T,>(list: T[], i: number, x: T) => list.map((y, j) => (j === i ? x : y));

// Rows drawn at first and on each "Show more": a value of 100,000 fields opens at once, with its first fields.
export const SHOWN_ROWS = 200;

// How many of `total` rows are drawn, the button that draws more, and a call that shows a row added at the end.
function useShown(total: number) {
  const [shown, setShown] = useState(SHOWN_ROWS);
  const more =
    total > shown ? (
      <button className="btn ghost small kv-more" onClick={() => setShown(shown + SHOWN_ROWS)}>
        {t("kv.showMore", { count: countText(Math.min(SHOWN_ROWS, total - shown)), total: countText(total) })}
      </button>
    ) : null;
  return { shown, more, reveal: () => setShown(Math.max(shown, total + 1)) };
}

// An empty value of each type, for a new key.
export function emptyRedisValue(type: RedisValue["type"]): RedisValue {
  switch (type) {
    case "string":
    case "json":
      return { type, value: type === "json" ? "{}" : "" };
    case "list":
    case "set":
      return { type, value: [""] };
    case "zset":
      return { type, value: [{ key: "", score: "0" }] };
    case "hash":
      return { type, value: [{ key: "", value: "" }] };
    case "stream":
      return { type, value: [{ id: "*", fields: [{ key: "", value: "" }] }] };
  }
}

// The value of a Redis key, editable in the form of its type.
export function RedisValueEditor({ value, onChange, readonly }: { value: RedisValue; onChange: Edit; readonly: boolean }) {
  switch (value.type) {
    case "string":
    case "json":
      return (
        <TextValue
          key={value.type}
          initial={value.value}
          label={t("kv.value")}
          readonly={readonly}
          onChange={(text) => onChange({ type: value.type, value: text })}
        />
      );
    case "list":
    case "set":
      return <Items items={value.value} readonly={readonly} onChange={(items) => onChange({ type: value.type, value: items })} />;
    case "hash":
      return <Fields rows={value.value} readonly={readonly} onChange={(rows) => onChange({ type: "hash", value: rows })} />;
    case "zset":
      return (
        <Pairs<RedisZsetEntry>
          rows={value.value}
          names={[t("kv.member"), t("kv.score")]}
          get={(r) => [r.key, r.score]}
          make={(a, b) => ({ key: a, score: b })}
          blank={{ key: "", score: "0" }}
          readonly={readonly}
          onChange={(rows) => onChange({ type: "zset", value: rows })}
        />
      );
    case "stream":
      return <Stream entries={value.value} readonly={readonly} onChange={(entries) => onChange({ type: "stream", value: entries })} />;
  }
}

function Items(p: { items: string[]; readonly: boolean; onChange: (items: string[]) => void }) {
  const { shown, more, reveal } = useShown(p.items.length);
  return (
    <div className="kv-rows">
      {p.items.slice(0, shown).map((x, i) => (
        <div className="kv-row" key={i}>
          <span className="muted kv-index">{i}</span>
          <input
            className="input mono"
            aria-label={`${t("kv.item")} ${i}`}
            value={x}
            readOnly={p.readonly}
            onChange={(e) => p.onChange(replaced(p.items, i, e.target.value))}
          />
          {!p.readonly && (
            <button className="btn ghost small" aria-label={t("kv.removeRow")} onClick={() => p.onChange(without(p.items, i))}>
              −
            </button>
          )}
        </div>
      ))}
      {more}
      {!p.readonly && (
        <button
          className="btn ghost small kv-add"
          onClick={() => {
            reveal();
            p.onChange([...p.items, ""]);
          }}
        >
          + {t("kv.addRow")}
        </button>
      )}
    </div>
  );
}

function Pairs<R>(p: {
  rows: R[];
  names: [string, string];
  get: (r: R) => [string, string];
  make: (a: string, b: string) => R;
  blank?: R;
  readonly: boolean;
  onChange: (rows: R[]) => void;
}) {
  const { shown, more, reveal } = useShown(p.rows.length);
  return (
    <div className="kv-rows">
      <div className="kv-row muted kv-head">
        <span>{p.names[0]}</span>
        <span>{p.names[1]}</span>
      </div>
      {p.rows.slice(0, shown).map((r, i) => {
        const [a, b] = p.get(r);
        return (
          <div className="kv-row" key={i}>
            <input
              className="input mono"
              aria-label={`${p.names[0]} ${i}`}
              value={a}
              readOnly={p.readonly}
              onChange={(e) => p.onChange(replaced(p.rows, i, p.make(e.target.value, b)))}
            />
            <input
              className="input mono"
              aria-label={`${p.names[1]} ${i}`}
              value={b}
              readOnly={p.readonly}
              onChange={(e) => p.onChange(replaced(p.rows, i, p.make(a, e.target.value)))}
            />
            {!p.readonly && (
              <button className="btn ghost small" aria-label={t("kv.removeRow")} onClick={() => p.onChange(without(p.rows, i))}>
                −
              </button>
            )}
          </div>
        );
      })}
      {more}
      {!p.readonly && (
        <button
          className="btn ghost small kv-add"
          onClick={() => {
            reveal();
            p.onChange([...p.rows, p.blank ?? p.make("", "")]);
          }}
        >
          + {t("kv.addRow")}
        </button>
      )}
    </div>
  );
}

// A hash's fields, or a stream entry's: name and value.
function Fields(p: { rows: RedisEntry[]; readonly: boolean; onChange: (rows: RedisEntry[]) => void }) {
  return (
    <Pairs<RedisEntry>
      rows={p.rows}
      names={[t("kv.field"), t("kv.value")]}
      get={(r) => [r.key, r.value]}
      make={(a, b) => ({ key: a, value: b })}
      readonly={p.readonly}
      onChange={p.onChange}
    />
  );
}

// Entries keep their ids; a new one gets "*", which has the server choose the next id.
function Stream(p: { entries: RedisStreamEntry[]; readonly: boolean; onChange: (entries: RedisStreamEntry[]) => void }) {
  const { shown, more, reveal } = useShown(p.entries.length);
  return (
    <div className="kv-stream">
      {p.entries.slice(0, shown).map((e, i) => (
        <fieldset key={i} className="kv-entry">
          <legend>
            <input
              className="input mono small"
              aria-label={`${t("kv.entryId")} ${i}`}
              value={e.id}
              readOnly={p.readonly}
              onChange={(ev) => p.onChange(replaced(p.entries, i, { ...e, id: ev.target.value }))}
            />
            {!p.readonly && (
              <button className="btn ghost small" aria-label={t("kv.removeEntry")} onClick={() => p.onChange(without(p.entries, i))}>
                −
              </button>
            )}
          </legend>
          <Fields rows={e.fields} readonly={p.readonly} onChange={(fields) => p.onChange(replaced(p.entries, i, { ...e, fields }))} />
        </fieldset>
      ))}
      {more}
      {!p.readonly && (
        <button
          className="btn ghost small kv-add"
          onClick={() => {
            reveal();
            p.onChange([...p.entries, { id: "*", fields: [{ key: "", value: "" }] }]);
          }}
        >
          + {t("kv.addEntry")}
        </button>
      )}
    </div>
  );
}
