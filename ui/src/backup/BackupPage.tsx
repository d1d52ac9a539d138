import { useEffect, useMemo, useRef, useState } from "react";
import { debounce } from "../base/debounce";
import { bridge, errorText } from "../bridge/client";
import type { ConnectionItem } from "../bridge/types";
import { TitleRow } from "../components/TitleRow";
import { t, useTranslation, type Key as TextKey } from "../i18n";
import {
  clockTime,
  DEFAULT_TOOL,
  defaultPath,
  eventLine,
  usesDefaultPath,
  folderPath,
  formatSize,
  FORMATS,
  initialConfig,
  resolvePath,
  splitList,
  STATEMENTS,
  TOOL_KEY,
  type BackupConfig,
  type BackupEvent,
  type LogLine,
} from "./model";

const TOOL_STORAGE = "backup:command";
const PATH_STORAGE = "backup-path";

// A stored value is JSON text; the store answers "null" when there is none.
const storedText = (raw: string): string => {
  try {
    const v = JSON.parse(raw);
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
};

type FieldKind = "text" | "password" | "list" | "optText" | "format" | "statement" | "flag";
interface FieldSpec {
  key: string;
  label: TextKey;
  kind: FieldKind;
}

function fieldsOf(config: BackupConfig): FieldSpec[] {
  const f = (key: string, label: TextKey, kind: FieldKind = "text"): FieldSpec => ({ key, label, kind });
  // Where the server is and who logs in; Redis's user may be absent.
  const server = (user: FieldKind) => [
    f("host", "field.host"),
    f("port", "field.port"),
    f("username", "field.user", user),
    f("password", "field.password", "password"),
  ];
  switch (config.type) {
    case "SQLite":
    case "DuckDB":
      return [f("database_path", "field.path"), f("tables", "backup.tables", "list")];
    case "PostgreSQL":
      return [
        ...server("text"),
        f("database", "field.database"),
        f("format", "backup.format", "format"),
        f("statement", "backup.statement", "statement"),
        f("schemas", "backup.schemas", "list"),
        f("exclude_schemas", "backup.excludeSchemas", "list"),
        f("tables", "backup.tables", "list"),
        f("exclude_tables", "backup.excludeTables", "list"),
        f("custom", "backup.custom"),
      ];
    case "MySQL":
      return [
        ...server("text"),
        f("databases", "backup.databases", "list"),
        f("tables", "backup.tables", "list"),
        f("ignore_tables", "backup.ignoreTables", "list"),
        f("custom", "backup.custom"),
      ];
    case "Redis":
      return [...server("optText"), f("tls.enabled", "backup.tls", "flag"), f("tls.insecure", "backup.insecure", "flag")];
  }
}

function Field({ spec, config, onChange }: { spec: FieldSpec; config: BackupConfig; onChange: (v: unknown) => void }) {
  const o = config.options;
  const id = `backup-${spec.key}`;
  let input;
  switch (spec.kind) {
    case "format":
    case "statement":
      input = (
        <select id={id} className="input" value={o[spec.key]} onChange={(e) => onChange(e.target.value)}>
          {(spec.kind === "format" ? FORMATS : STATEMENTS).map((v) => (
            <option key={v}>{v}</option>
          ))}
        </select>
      );
      break;
    case "flag": {
      const part = spec.key.split(".")[1];
      input = <input id={id} type="checkbox" checked={!!o.tls?.[part]} onChange={(e) => onChange(e.target.checked)} />;
      break;
    }
    case "list":
      input = (
        <input
          id={id}
          className="input"
          placeholder={t("backup.listHint")}
          defaultValue={(o[spec.key] as string[]).join(", ")}
          onChange={(e) => onChange(splitList(e.target.value))}
        />
      );
      break;
    default:
      input = (
        <input
          id={id}
          className="input"
          type={spec.kind === "password" ? "password" : "text"}
          value={o[spec.key] ?? ""}
          onChange={(e) =>
            onChange(
              e.target.value === "" && (spec.kind === "optText" || (spec.kind === "password" && config.type !== "PostgreSQL"))
                ? null
                : e.target.value,
            )
          }
        />
      );
  }
  return (
    <label className="backup-field" htmlFor={id}>
      <span>{t(spec.label)}</span>
      {input}
    </label>
  );
}

export function BackupPage({ record }: { record: ConnectionItem }) {
  useTranslation();
  const b = bridge();
  const [config, setConfig] = useState<BackupConfig | null>(() => initialConfig(record, ""));
  const [outputPath, setOutputPath] = useState("");
  const [preview, setPreview] = useState("");
  const [log, setLog] = useState<LogLine[]>(() => [{ time: clockTime(new Date()), text: t("backup.ready"), level: "info" }]);
  const [running, setRunning] = useState(false);
  const [written, setWritten] = useState<number | null>(null);
  const backupId = useRef<number | null>(null);
  const unlisten = useRef<(() => void) | null>(null);
  const kind = config?.type;

  const saveTool = useMemo(
    () =>
      debounce((path: string) => {
        b.invoke("set_storage", { cid: record.cid, key: TOOL_STORAGE, value: JSON.stringify(path) }).catch(() => {});
      }, 2000),
    [b, record.cid],
  );

  useEffect(() => {
    if (!kind) return;
    b.invoke("get_storage", { cid: record.cid, key: TOOL_STORAGE })
      .then((raw) => {
        const tool = storedText(raw);
        if (tool) setConfig((c) => c && { ...c, options: { ...c.options, [TOOL_KEY[c.type]]: tool } });
      })
      .catch(() => {});
    b.invoke("get_storage", { cid: record.cid, key: PATH_STORAGE })
      .then((raw) => setOutputPath(storedText(raw)))
      .catch(() => {});
    return () => {
      saveTool.flush();
      unlisten.current?.();
    };
  }, [b, record.cid, kind, saveTool]);

  useEffect(() => {
    if (!config) return;
    let current = true;
    b.invoke("backup_command_preview", { config })
      .then((line) => current && setPreview(line))
      .catch((e) => current && setPreview(errorText(e)));
    return () => {
      current = false;
    };
  }, [b, config]);

  if (!config) {
    return (
      <div className="app">
        <TitleRow title={`${t("backup.title")} \u2014 ${record.name}`} />
        <div className="db-status">
          <p className="error-text">{t("backup.unsupported", { type: record.config.type })}</p>
        </div>
      </div>
    );
  }

  const append = (text: string, level: LogLine["level"] = "info") => setLog((l) => [...l, { time: clockTime(new Date()), text, level }]);

  const change = (key: string, value: unknown) => {
    setConfig((c) => {
      if (!c) return c;
      if (key.startsWith("tls.")) {
        const tls = { enabled: false, insecure: false, ...(c.options.tls ?? {}), [key.slice(4)]: value };
        return { ...c, options: { ...c.options, tls: tls.enabled || tls.insecure ? tls : null } };
      }
      return { ...c, options: { ...c.options, [key]: value } };
    });
  };

  const toolKey = TOOL_KEY[config.type];
  const changeTool = (path: string) => {
    change(toolKey, path);
    saveTool(path);
  };

  const changePath = (path: string) => {
    setOutputPath(path);
    const done = () => {};
    if (path === "") b.invoke("delete_storage", { cid: record.cid, key: PATH_STORAGE }).catch(done);
    else b.invoke("set_storage", { cid: record.cid, key: PATH_STORAGE, value: JSON.stringify(path) }).catch(done);
  };

  const chooseFolder = async () => {
    const folder = await b.invoke("shell:dialog_open", { directory: true, multiple: false }).catch(() => null);
    const picked = Array.isArray(folder) ? folder[0] : folder;
    if (picked) changePath(folderPath(picked, config.type));
  };

  const start = async () => {
    unlisten.current?.();
    unlisten.current = null;
    backupId.current = null;
    setWritten(null);
    setLog([{ time: clockTime(new Date()), text: `Running: ${preview}`, level: "info" }]);
    setRunning(true);
    const path = resolvePath(outputPath, config.type, record.name, new Date());
    // The default folder is made when missing (a new account may lack it); a chosen one never is.
    const make_folder = usesDefaultPath(outputPath);
    try {
      const id = await b.invoke("start_backup", { config, path, make_folder });
      backupId.current = id;
      unlisten.current = b.listen(`backup-task-${id}`, (payload) => {
        const event = payload as BackupEvent;
        if (event.type === "stdout") setWritten(Number(event.value));
        const { line, ends } = eventLine(event, path);
        if (line) append(line.text, line.level);
        if (ends) setRunning(false);
      });
    } catch (e) {
      append(errorText(e), "error");
      setRunning(false);
    }
  };

  const cancel = () => {
    if (backupId.current !== null) b.invoke("cancel_backup", { id: backupId.current }).catch(() => {});
  };

  return (
    <div className="app">
      <TitleRow title={`${t("backup.title")} \u2014 ${record.name}`} />
      <div className="backup-page">
        <div className="backup-form">
          <label className="backup-field" htmlFor="backup-tool">
            <span>{t("backup.tool")}</span>
            <input
              id="backup-tool"
              className="input"
              placeholder={DEFAULT_TOOL[config.type]}
              value={config.options[toolKey]}
              onChange={(e) => changeTool(e.target.value)}
            />
          </label>
          {fieldsOf(config).map((spec) => (
            <Field key={spec.key} spec={spec} config={config} onChange={(v) => change(spec.key, v)} />
          ))}
          <label className="backup-field" htmlFor="backup-output">
            <span>{t("backup.output")}</span>
            <span className="backup-row">
              <input
                id="backup-output"
                className="input"
                placeholder={defaultPath(config.type)}
                value={outputPath}
                onChange={(e) => changePath(e.target.value)}
              />
              <button className="btn" onClick={chooseFolder}>
                {t("backup.chooseFolder")}
              </button>
            </span>
          </label>
        </div>
        <pre className="backup-command" aria-label={t("backup.command")}>
          {preview}
        </pre>
        <div className="backup-actions">
          {running && written !== null && (
            <span className="backup-progress">
              <span className="spinner" /> {formatSize(written)}
            </span>
          )}
          {running ? (
            <button className="btn" onClick={cancel}>
              {t("backup.cancel")}
            </button>
          ) : (
            <button className="btn primary" onClick={start}>
              {t("backup.start")}
            </button>
          )}
        </div>
        <div className="backup-log" role="log">
          {log.map((l, i) => (
            <div key={i} className={`log-${l.level}`}>
              {`${l.time} - ${l.text}`}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
