import { useState } from "react";
import { t } from "../i18n";
import { editText } from "./edits";
import type { Cell } from "./results/decode";
import { sizeText } from "../components/sizeText";
import { cellJson, cellPlain, formatBytes } from "./results/format";
import { Modal } from "../components/Modal";

function pretty(v: Cell): { text: string; kind: string } {
  if (v instanceof Uint8Array) return { text: formatBytes(v, "Hex"), kind: `bytes · ${sizeText(v.length)}` };
  if (v !== null && typeof v === "object") return { text: JSON.stringify(cellJson(v), null, 2), kind: "json" };
  if (typeof v === "string") {
    const s = v.trim();
    if ((s.startsWith("{") && s.endsWith("}")) || (s.startsWith("[") && s.endsWith("]"))) {
      try {
        return { text: JSON.stringify(JSON.parse(s), null, 2), kind: "json" };
      } catch {
        /* plain text */
      }
    }
    return { text: v, kind: `text · ${v.length}` };
  }
  return { text: cellPlain(v), kind: v === null ? "null" : typeof v };
}

// Long text, JSON and bytes in full; editable when the view allows it.
export function CellViewer(p: { column: string; value: Cell; onClose: () => void; onSave?: (text: string | null) => void }) {
  const shown = pretty(p.value);
  const [text, setText] = useState(() => editText(p.value));
  return (
    <Modal className="cell-viewer" label={p.column} onCancel={p.onClose} onBackdrop={p.onClose}>
      <header>
        <strong>{p.column}</strong>
        <span className="muted">{shown.kind}</span>
      </header>
      {p.onSave ? (
        <textarea className="textarea mono" value={text} onChange={(e) => setText(e.target.value)} />
      ) : (
        // A stop of its own, so that the keys scroll a long value.
        <pre className="mono" tabIndex={0}>
          {shown.text}
        </pre>
      )}
      <footer>
        {p.onSave && (
          <>
            <button className="btn" onClick={() => p.onSave!(null)}>
              {t("db.setNull")}
            </button>
            <button className="btn primary" onClick={() => p.onSave!(text)}>
              {t("db.apply")}
            </button>
          </>
        )}
        <button className="btn" onClick={p.onClose}>
          {t("db.close")}
        </button>
      </footer>
    </Modal>
  );
}
