import { bridge } from "../bridge/client";
import { startPage } from "../components/page";
import { TitleRow } from "../components/TitleRow";
import { t, useTranslation } from "../i18n";
import "../database/database.css";

const record = bridge().windowConnection();
const SUPPORTED = ["SQLite", "DuckDB", "PostgreSQL", "MySQL", "Redis"];

// The backup window's frame; the dump runner itself lands with the backup commands.
function BackupPage() {
  useTranslation();
  if (!record) return null;
  return (
    <div className="app">
      <TitleRow title={`${t("backup.title")} \u2014 ${record.name}`} />
      <div className="db-status">
        {SUPPORTED.includes(record.config.type) ? (
          <p className="muted">{t("backup.ready")}</p>
        ) : (
          <p className="error-text">{t("backup.unsupported", { type: record.config.type })}</p>
        )}
      </div>
    </div>
  );
}

startPage(<BackupPage />, { shortcuts: true });
