import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../bridge/client";
import { wholeBytes } from "../../bridge/pieces";
import { textLines, type TextLines } from "./textLines";
import type { KvCommandResult } from "../../bridge/kv";
import { t } from "../../i18n";
import { ErrorText } from "../../components/ErrorText";
import { scrollWindow } from "../../components/scrollWindow";
import type { KvSession } from "./kvSession";

type Line = { id: number; command: string } & ({ ok: true; result: KvCommandResult } | { ok: false; error: string });

let lineSeq = 0;

// One command line at a time against the namespace on show: Redis commands, or search/get/set/delete for
// S3 and Workers KV. A read-only connection's store refuses the writing ones.
export function Console(p: { s: KvSession }) {
  const [text, setText] = useState("");
  const [lines, setLines] = useState<Line[]>([]);
  const [running, setRunning] = useState(false);
  const past = useRef<{ list: string[]; at: number }>({ list: [], at: 0 });
  const input = useRef<HTMLInputElement>(null);

  const run = async () => {
    const command = text;
    if (command.trim() === "" || running) return;
    setRunning(true);
    past.current = { list: [...past.current.list, command], at: past.current.list.length + 1 };
    let line: Line;
    try {
      line = { id: ++lineSeq, command, ok: true, result: await p.s.run(command) };
    } catch (e) {
      line = { id: ++lineSeq, command, ok: false, error: errorText(e) };
    }
    setLines((l) => [...l, line]);
    setText("");
    setRunning(false);
  };
  // The input holds the focus while its command runs (read-only, not disabled, which would drop it), and takes
  // it back from the Stop button once the command ended.
  const wasRunning = useRef(false);
  useEffect(() => {
    const active = document.activeElement;
    const row = input.current?.parentElement;
    if (wasRunning.current && !running && (active === null || active === document.body || row?.contains(active))) input.current?.focus();
    wasRunning.current = running;
  }, [running]);
  // Up and Down walk through the lines run before.
  const recall = (step: number) => {
    const h = past.current;
    h.at = Math.max(0, Math.min(h.list.length, h.at + step));
    setText(h.list[h.at] ?? "");
  };

  return (
    <section className="kv-console">
      <div className="kv-console-out" aria-live="polite">
        {lines.length === 0 && <p className="muted">{p.s.kind === "redis" ? t("kv.consoleRedisHint") : t("kv.consoleHint")}</p>}
        {lines.map((l) => (
          <div key={l.id} className="kv-console-line">
            <code className="kv-console-command">&gt; {l.command}</code>
            {l.ok ? <Result s={p.s} result={l.result} /> : <ErrorText text={l.error} className="kv-console-error" />}
          </div>
        ))}
      </div>
      <div className="toolbar kv-console-in">
        {p.s.readonly && <span className="badge">{t("kv.readonly")}</span>}
        <input
          className="input mono grow kv-console-input"
          aria-label={t("kv.command")}
          ref={input}
          value={text}
          readOnly={running}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (running) return;
            if (e.key === "Enter") void run();
            else if (e.key === "ArrowUp") recall(-1);
            else if (e.key === "ArrowDown") recall(1);
            else return;
            e.preventDefault();
          }}
        />
        {running ? (
          // The command fails with "Stopped." once the core has ended it.
          <button className="btn small kv-console-stop" onClick={() => void p.s.stop().catch(() => undefined)}>
            {t("kv.stop")}
          </button>
        ) : (
          <button className="btn small primary" onClick={() => void run()}>
            {t("kv.run")}
          </button>
        )}
      </div>
    </section>
  );
}

function Result({ s, result: r }: { s: KvSession; result: KvCommandResult }) {
  const [debug, setDebug] = useState(false);
  switch (r.type) {
    case "done":
      return <div className="ok-text kv-console-result">OK</div>;
    case "keys":
      if (r.value.length === 0)
        return (
          <ol className="kv-console-result kv-console-list">
            <li className="muted">{t("kv.noKeys")}</li>
          </ol>
        );
      return (
        <ReplyRows
          className="kv-console-result"
          count={r.value.length}
          row={(i) => <span className="kv-console-item">{r.value[i]}</span>}
        />
      );
    case "get":
      return <pre className="kv-console-result mono">{JSON.stringify(r.value.output, null, 2)}</pre>;
    case "redisresponse": {
      const resp = r.value.response;
      return (
        <div className="kv-console-result">
          {resp.type === "string" && <pre className="mono">{resp.value}</pre>}
          {resp.type === "list" && (
            <ReplyRows count={resp.value.length} row={(i) => <span className="kv-console-item">{resp.value[i]}</span>} />
          )}
          {resp.type === "map" && (
            <ReplyRows
              count={resp.value.length}
              row={(i) => (
                <>
                  <span className="kv-console-key muted">{resp.value[i].key}</span>
                  <span className="kv-console-item">{resp.value[i].value}</span>
                </>
              )}
            />
          )}
          <button className="link small" onClick={() => setDebug((d) => !d)}>
            {debug ? t("kv.hideRaw") : t("kv.showRaw")}
          </button>
          {debug && <RawReply s={s} reply={r.value.reply} />}
        </div>
      );
    }
  }
}

// The reply's structured text, asked of the core when first shown (a long reply's text is larger than its
// view), one row a line, drawn as the items are: a reply of a million items has as many lines. The text comes
// as its UTF-8 bytes and stays so; only where its lines start is noted, and a row is decoded when drawn, so the
// page holds the text once and never a string per line.
function RawReply(p: { s: KvSession; reply: number }) {
  const [text, setText] = useState<{ ok: true; lines: TextLines } | { ok: false; error: string } | null>(null);
  useEffect(() => {
    let shown = true;
    p.s
      .rawReply(p.reply)
      .then(wholeBytes)
      .then(
        (bytes) => shown && setText({ ok: true, lines: textLines(new Uint8Array(bytes)) }),
        (e: unknown) => shown && setText({ ok: false, error: errorText(e) }),
      );
    return () => {
      shown = false;
    };
  }, [p.s, p.reply]);
  if (!text) return <span className="spinner kv-debug-wait" />;
  if (!text.ok) return <ErrorText text={text.error} className="kv-console-error" />;
  const lines = text.lines;
  return (
    <ReplyRows
      className="muted kv-debug"
      count={lines.count}
      numbered={false}
      row={(i) => <span className="kv-console-item kv-debug-line">{lines.line(i)}</span>}
    />
  );
}

const ROW_HEIGHT = 18;
// A reply taller than this many rows scrolls inside its own box.
const ROWS_SHOWN = 20;
const OVERSCAN = 10;

// The items of one reply, numbered, one line each: only the rows in view are in the document, so a reply of
// a hundred thousand items shows as fast as one of ten and the console stays responsive.
function ReplyRows(p: { count: number; row: (i: number) => ReactNode; className?: string; numbered?: boolean }) {
  const [top, setTop] = useState(0);
  const height = Math.min(p.count, ROWS_SHOWN) * ROW_HEIGHT;
  const { body, shift, first, last } = scrollWindow(p.count, ROW_HEIGHT, top, height, OVERSCAN);
  const width = `${String(p.count).length + 1}ch`;
  if (p.count === 0) return null;
  const rows = [];
  for (let i = first; i < last; i++) {
    rows.push(
      <div key={i} className="kv-console-row" style={{ top: i * ROW_HEIGHT + shift }} data-row={i}>
        {p.numbered !== false && (
          <span className="kv-console-num muted" style={{ width }}>
            {i + 1}
          </span>
        )}
        {p.row(i)}
      </div>,
    );
  }
  return (
    <div
      className={`kv-console-rows mono ${p.className ?? ""}`}
      style={{ height: height + 2 }}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      data-rows={p.count}
    >
      <div className="kv-console-rows-body" style={{ height: body }}>
        {rows}
      </div>
    </div>
  );
}
