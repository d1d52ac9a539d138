import { useState } from "react";
import { bridge } from "../bridge/client";
import { attempt } from "../components/MessageBox";
import { t, tMaybe } from "../i18n";
import { initialRecord, makeVariant, type Field, type Json, type Obj } from "./schema";

type Change = (path: string[], value: Json) => void;

const label = (f: Field) => tMaybe(`field.${f.label ?? f.key}`) ?? f.key;

async function readFileInto(onChange: Change, path: string[]) {
  const b = bridge();
  const file = await b.dialog.openFile({ title: t("form.chooseFile") }).catch(() => null);
  if (!file) return;
  await attempt(t("error.readFile"), async () => onChange(path, await b.fs.readText(file)));
}

function SecretInput(props: { value: string; placeholder?: string; onChange: (v: string) => void; id: string }) {
  const [shown, setShown] = useState(false);
  return (
    <div className="with-button">
      <input
        id={props.id}
        className="input"
        type={shown ? "text" : "password"}
        value={props.value}
        placeholder={props.placeholder}
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <button type="button" className="btn ghost icon" title={shown ? t("form.hide") : t("form.show")} onClick={() => setShown(!shown)}>
        <svg className="eye" viewBox="0 0 24 24" aria-hidden>
          <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
          <circle cx="12" cy="12" r="3" />
          {shown && <path d="M4 4l16 16" />}
        </svg>
      </button>
    </div>
  );
}

function FieldRow({
  f,
  value,
  path,
  onChange,
  pathHint,
}: {
  f: Field;
  value: Json;
  path: string[];
  onChange: Change;
  pathHint?: (path: string[]) => React.ReactNode;
}) {
  const id = `f-${path.join("-")}`;
  switch (f.t) {
    case "bool":
      return (
        <div className="form-row check-row">
          <label className="check">
            <input type="checkbox" checked={value === true} onChange={(e) => onChange(path, e.target.checked)} />
            {label(f)}
          </label>
        </div>
      );
    case "enum":
      return (
        <div className="form-row">
          <label htmlFor={id}>{label(f)}</label>
          {f.values.length <= 3 ? (
            <Segmented id={id} names={f.values} current={value} onPick={(v) => onChange(path, v)} />
          ) : (
            <select id={id} className="select" value={String(value)} onChange={(e) => onChange(path, e.target.value)}>
              {f.values.map((v) => (
                <option key={v} value={v}>
                  {tMaybe(`variant.${v}`) ?? v}
                </option>
              ))}
            </select>
          )}
        </div>
      );
    case "port":
      return (
        <div className="form-row">
          <label htmlFor={id}>{label(f)}</label>
          <input
            id={id}
            className="input port"
            inputMode="numeric"
            value={value === null ? "" : String(value)}
            placeholder={f.placeholder}
            onChange={(e) => {
              const s = e.target.value.replace(/\D/g, "");
              if (s === "") return onChange(path, null);
              const n = parseInt(s, 10);
              if (n <= 65535) onChange(path, n);
            }}
          />
        </div>
      );
    case "text":
    case "optText": {
      const text = typeof value === "string" ? value : "";
      // An optional text left empty is absent, so the core uses its default.
      const set = (v: string) => onChange(path, f.t === "optText" && v === "" ? null : v);
      const placeholder = f.t === "optText" ? (f.placeholder ?? t("form.optional")) : undefined;
      const buttons = f.multiline || f.secret ? null : (pathHint?.(path) ?? null);
      // A file path with its buttons takes the whole row, its label above, so the path can be read.
      return (
        <div className={f.multiline ? "form-row wide" : buttons ? "form-row path-row" : "form-row"}>
          <label htmlFor={id}>{label(f)}</label>
          <div className="field-stack">
            {f.multiline ? (
              <textarea
                id={id}
                className="textarea"
                value={text}
                placeholder={placeholder}
                spellCheck={false}
                onChange={(e) => set(e.target.value)}
              />
            ) : f.secret ? (
              <SecretInput id={id} value={text} placeholder={placeholder} onChange={set} />
            ) : (
              <div className="with-button">
                <input
                  id={id}
                  className="input"
                  value={text}
                  placeholder={placeholder}
                  spellCheck={false}
                  autoComplete="off"
                  onChange={(e) => set(e.target.value)}
                  title={buttons && text ? text : undefined}
                />
                {buttons}
              </div>
            )}
            {f.file && (
              <div className="file-actions">
                <button type="button" className="btn small" onClick={() => readFileInto(onChange, path)}>
                  {t("form.fromFile")}
                </button>
                {text && (
                  <button type="button" className="btn small ghost" onClick={() => onChange(path, f.t === "optText" ? null : "")}>
                    {t("form.clear")}
                  </button>
                )}
              </div>
            )}
          </div>
        </div>
      );
    }
    case "record": {
      const rec = (value ?? {}) as Obj;
      const inner = <Fields fields={f.fields} value={rec} path={path} onChange={onChange} pathHint={pathHint} />;
      if (f.optional) {
        const on = value !== null && typeof value === "object";
        return (
          <Group title={label(f)} toggle={{ on, set: (v) => onChange(path, v ? initialRecord(f.fields) : null) }}>
            {on && inner}
          </Group>
        );
      }
      // Client certificates are rarely needed: folded away until one is set.
      if (f.fields.every((x) => x.t === "optText")) {
        const set = f.fields.some((x) => rec[x.key] !== null && rec[x.key] !== undefined);
        return (
          <details className="form-group" open={set}>
            <summary>{label(f)}</summary>
            {inner}
          </details>
        );
      }
      return <Group title={label(f)}>{inner}</Group>;
    }
    case "union": {
      const v = value as Obj | null;
      const current = v && typeof v.type === "string" ? v.type : null;
      const variant = f.variants.find((x) => x.name === current);
      const toggle = f.optional
        ? { on: current !== null, set: (on: boolean) => onChange(path, on ? makeVariant(f, f.init) : null) }
        : undefined;
      return (
        <Group title={label(f)} toggle={toggle}>
          {current !== null && f.variants.length > 1 && (
            <div className="form-row">
              <span />
              <Segmented names={f.variants.map((x) => x.name)} current={current} onPick={(name) => onChange(path, makeVariant(f, name))} />
            </div>
          )}
          {variant?.fields && v && (
            <Fields
              fields={variant.fields}
              value={(v.options ?? {}) as Obj}
              path={[...path, "options"]}
              onChange={onChange}
              pathHint={pathHint}
            />
          )}
        </Group>
      );
    }
  }
}

// One button per choice; the names double as translation keys ("variant.<name>").
function Segmented(props: { id?: string; names: readonly string[]; current: Json; onPick: (name: string) => void }) {
  return (
    <div className="segmented" id={props.id}>
      {props.names.map((n) => (
        <button type="button" key={n} className={props.current === n ? "on" : ""} onClick={() => props.onPick(n)}>
          {tMaybe(`variant.${n}`) ?? n}
        </button>
      ))}
    </div>
  );
}

// A framed group of fields; an optional one has a switch in its title.
function Group(props: { title: string; toggle?: { on: boolean; set: (on: boolean) => void }; children: React.ReactNode }) {
  const { toggle } = props;
  return (
    <fieldset className="form-group">
      <legend>
        {toggle ? (
          <label className="check">
            <input type="checkbox" checked={toggle.on} onChange={(e) => toggle.set(e.target.checked)} />
            {props.title}
          </label>
        ) : (
          props.title
        )}
      </legend>
      {props.children}
    </fieldset>
  );
}

export function Fields(props: {
  fields: readonly Field[];
  value: Obj;
  path?: string[];
  onChange: Change;
  pathHint?: (path: string[]) => React.ReactNode;
}) {
  const base = props.path ?? [];
  return (
    <>
      {props.fields.map((f) => (
        <FieldRow
          key={f.key}
          f={f}
          value={props.value[f.key] ?? null}
          path={[...base, f.key]}
          onChange={props.onChange}
          pathHint={props.pathHint}
        />
      ))}
    </>
  );
}
