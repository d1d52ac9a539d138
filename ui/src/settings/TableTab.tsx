import { useEffect, useMemo, useState } from "react";
import { EV } from "../base/events";
import { BYTES_FORMATS, readBytesFormat, setItem, type BytesFormat } from "../base/prefs";
import { bridge, errorText } from "../bridge/client";
import { showError } from "../components/MessageBox";
import { reloadTranslation, t, useTranslation, type Key } from "../i18n";
import { Row, Section } from "./layout";
import { loadRules, rulesSaver, TRANSFORMS, type Transform, type TransformRule } from "../base/transformRules";

export function TableTab() {
  const b = bridge();
  const formatNumber = useTranslation().formatTableNumber;
  const [bytes, setBytes] = useState<BytesFormat>(readBytesFormat);
  const [rules, setRules] = useState<TransformRule[]>([]);
  const saver = useMemo(() => rulesSaver(b, (e) => showError(t("error.saveFailed"), errorText(e))), [b]);

  useEffect(() => {
    loadRules(b).then(setRules, () => {});
    const stop = b.listen(EV.refreshBytesFormat, () => setBytes(readBytesFormat()));
    return () => {
      stop();
      saver.flush();
    };
  }, [b, saver]);

  const edit = (next: TransformRule[]) => {
    setRules(next);
    saver(next);
  };
  const update = (i: number, patch: Partial<TransformRule>) => edit(rules.map((r, j) => (j === i ? { ...r, ...patch } : r)));

  return (
    <>
      <Section title={t("table.display")}>
        <Row label={t("table.formatNumbers")} hint={t("table.formatNumbersHint")}>
          <label className="switch">
            <input
              type="checkbox"
              checked={formatNumber}
              onChange={(e) => {
                setItem("formatTableNumber", e.target.checked ? "1" : "0");
                // At once here; other windows follow on the event.
                reloadTranslation();
                b.emit(EV.refreshTranslation).catch(() => {});
              }}
            />
            <span />
          </label>
        </Row>
        <Row label={t("table.bytesFormat")}>
          <select
            className="select narrow"
            value={bytes}
            onChange={(e) => {
              setBytes(e.target.value as BytesFormat);
              setItem("BytesFormat", e.target.value);
              b.emit(EV.refreshBytesFormat).catch(() => {});
            }}
          >
            {BYTES_FORMATS.map((f) => (
              <option key={f} value={f}>
                {t(`bytes.${f}` as Key)}
              </option>
            ))}
          </select>
        </Row>
      </Section>
      <Section
        title={t("table.transforms")}
        actions={
          <button className="btn small" onClick={() => edit([...rules, { column: "", transform: "unix-milliseconds", enabled: true }])}>
            + {t("table.addRule")}
          </button>
        }
      >
        <p className="muted hint">{t("table.transformsHint")}</p>
        {rules.length === 0 ? (
          <p className="muted empty-note">{t("table.noRules")}</p>
        ) : (
          <table className="rules">
            <thead>
              <tr>
                <th />
                <th>{t("table.column")}</th>
                <th>{t("table.transform")}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rules.map((r, i) => (
                <tr key={i}>
                  <td>
                    <input
                      type="checkbox"
                      checked={r.enabled}
                      aria-label={t("table.enabled")}
                      onChange={(e) => update(i, { enabled: e.target.checked })}
                    />
                  </td>
                  <td>
                    <input
                      className="input mono"
                      value={r.column}
                      placeholder="*_at"
                      onChange={(e) => update(i, { column: e.target.value })}
                    />
                  </td>
                  <td>
                    <select className="select" value={r.transform} onChange={(e) => update(i, { transform: e.target.value as Transform })}>
                      {TRANSFORMS.map((x) => (
                        <option key={x} value={x}>
                          {t(`transform.${x}` as Key)}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td>
                    <button
                      className="btn ghost icon"
                      aria-label={t("common.remove")}
                      onClick={() => edit(rules.filter((_, j) => j !== i))}
                    >
                      ×
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Section>
    </>
  );
}
