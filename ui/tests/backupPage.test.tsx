import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BackupPage } from "../src/backup/BackupPage";
import { eventLine, formatSize, initialConfig, resolvePath } from "../src/backup/model";
import type { ConnectionItem } from "../src/bridge/types";
import { reloadTranslation } from "../src/i18n";
import { fakeBridge } from "./fakeBridge";

const sqlite: ConnectionItem = { cid: "c1", name: "prod/db", config: { type: "SQLite", options: { path: "/d/a.db" } } };

function core(extra: Record<string, (a: any) => unknown> = {}) {
  const stored = new Map<string, string>([["c1/backup:command", JSON.stringify("/opt/sqlite3")]]);
  return fakeBridge({
    get_macos_titlebar_height: () => 32,
    get_storage: (a) => stored.get(`${a.cid}/${a.key}`) ?? "null",
    set_storage: (a) => void stored.set(`${a.cid}/${a.key}`, a.value),
    delete_storage: (a) => void stored.delete(`${a.cid}/${a.key}`),
    backup_command_preview: (a) => `${a.config.options.sqlite3_path || "sqlite3"} ${a.config.options.database_path} .dump`,
    start_backup: () => 7,
    cancel_backup: () => null,
    ...extra,
  });
}

beforeEach(() => reloadTranslation());
afterEach(cleanup);

describe("backup model", () => {
  it("derives each kind's first settings and refuses other kinds", () => {
    const pg = initialConfig({ cid: "p", name: "p", config: { type: "PostgreSQL", options: { user: "u" } } }, "");
    expect(pg?.options).toMatchObject({ host: "localhost", port: "5432", username: "u", format: "Plain", statement: "Copy", proxy: null });
    const my = initialConfig({ cid: "m", name: "m", config: { type: "MySQL", options: { port: 3307, database: "shop" } } }, "x");
    expect(my?.options).toMatchObject({ mysqldump_path: "x", host: "localhost", port: "3307", databases: ["shop"], password: null });
    const redis = initialConfig({ cid: "r", name: "r", config: { type: "Redis", options: {} } }, "");
    expect(redis?.options).toMatchObject({ port: "6379", username: null, tls: null });
    expect(initialConfig({ cid: "x", name: "x", config: { type: "MariaDB", options: {} } }, "")).toBeNull();
  });

  it("resolves the output path template", () => {
    const now = new Date(2026, 0, 2, 3, 4, 5);
    expect(resolvePath("", "SQLite", "a/b", now)).toBe("~/Downloads/a_b_20260102_030405.sql");
    expect(resolvePath("  ", "Redis", "r", now)).toBe("~/Downloads/r_20260102_030405.rdb");
    expect(resolvePath(" /x/{name}-{name}.{datetime} ", "MySQL", "n", now)).toBe("/x/n-n.20260102_030405");
  });

  it("shows sizes in decimal units", () => {
    const cases: [number, string][] = [
      [0, "0 B"],
      [999, "999 B"],
      [1000, "1.0 KB"],
      [9_949, "9.9 KB"],
      [12_345, "12 KB"],
      [70_000_000, "70 MB"],
      [1_500_000_000, "1.5 GB"],
      [3e15, "3000 TB"],
    ];
    for (const [n, text] of cases) expect(formatSize(n)).toBe(text);
    expect(eventLine({ type: "exit", value: 2 }, "p")).toEqual({
      line: { text: "Exit code: 2: backup failed, nothing written to p", level: "error" },
      ends: true,
    });
    expect(eventLine({ type: "ioerror", value: "No space left on device" }, "p").line?.text).toBe(
      "IO Error: No space left on device: backup failed, nothing written to p",
    );
    expect(eventLine({ type: "stderr", value: "w\n" }, "p")).toEqual({ line: { text: "Stderr: w", level: "info" }, ends: false });
    // Only a Cancel says "cancelled": a tool ended by a signal from elsewhere failed.
    expect(eventLine({ type: "exitwithsignal", value: 9 }, "p")).toEqual({
      line: { text: "Exit with signal 9: backup failed, nothing written to p", level: "error" },
      ends: true,
    });
  });
});

describe("backup page", () => {
  it("says a MariaDB connection is not supported and offers no backup", async () => {
    core();
    render(<BackupPage record={{ cid: "m", name: "m", config: { type: "MariaDB", options: {} } }} />);
    expect(screen.getByText("The 'MariaDB' database is not currently supported for backup.")).toBeTruthy();
    expect(screen.queryByText("Backup")).toBeNull();
  });

  it("runs a backup, logs its events after subscribing to its id, and cancels it", async () => {
    const f = core();
    render(<BackupPage record={sqlite} />);
    await screen.findByText("/opt/sqlite3 /d/a.db .dump");
    expect(screen.getByRole("log").textContent).toMatch(/^\d\d:\d\d:\d\d\.\d{3} - Ready to backup\.\.\.$/);

    fireEvent.change(screen.getByLabelText("Output file"), { target: { value: "/out/{name}.sql" } });
    await waitFor(() =>
      expect(f.called("set_storage").at(-1)?.args).toEqual({ cid: "c1", key: "backup-path", value: '"/out/{name}.sql"' }),
    );

    fireEvent.click(screen.getByRole("button", { name: "Backup" }));
    await waitFor(() => expect(f.called("start_backup")).toHaveLength(1));
    expect(f.called("start_backup")[0].args).toEqual({
      config: { type: "SQLite", options: { sqlite3_path: "/opt/sqlite3", database_path: "/d/a.db", tables: [] } },
      path: "/out/prod_db.sql",
      make_folder: false,
    });
    await act(async () => {
      await f.client.emit("backup-task-7", { type: "stdout", value: 12_345 });
    });
    expect(screen.getByText("12 KB")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(f.called("cancel_backup")[0]?.args).toEqual({ id: 7 }));
    await act(async () => {
      await f.client.emit("backup-task-7", { type: "stderr", value: "note\n" });
      await f.client.emit("backup-task-7", { type: "exitwithkill" });
    });
    const lines = [...screen.getByRole("log").children].map((d) => d.textContent!.replace(/^[\d:.]+ - /, ""));
    expect(lines).toEqual([
      "Running: /opt/sqlite3 /d/a.db .dump",
      "Stderr: note",
      "Exit with kill: backup cancelled, nothing written to /out/prod_db.sql",
    ]);
    expect(screen.getByRole("button", { name: "Backup" })).toBeTruthy();
  });

  it("asks for the default folder to be made, and logs an output that cannot be opened as a failure", async () => {
    const f = core({
      start_backup: () => {
        throw new Error("IO Error: Not a directory: backup failed, nothing written to /etc/passwd/x.sql");
      },
    });
    render(<BackupPage record={sqlite} />);
    await screen.findByText("/opt/sqlite3 /d/a.db .dump");
    fireEvent.click(screen.getByRole("button", { name: "Backup" }));
    await waitFor(() => expect(f.called("start_backup")).toHaveLength(1));
    expect(f.called("start_backup")[0].args.path).toMatch(/^~\/Downloads\/prod_db_\d{8}_\d{6}\.sql$/);
    expect(f.called("start_backup")[0].args.make_folder).toBe(true);
    const failed = await screen.findByText(/IO Error: Not a directory: backup failed/);
    expect(failed.className).toBe("log-error");
    expect(screen.queryByText(/cancelled/)).toBeNull();
    expect(screen.getByRole("button", { name: "Backup" })).toBeTruthy();
  });

  it("logs a failed start and saves the tool path two seconds after the last edit", async () => {
    const f = core({
      start_backup: () => {
        throw new Error("Failed to run command: No such file or directory");
      },
    });
    render(<BackupPage record={sqlite} />);
    await screen.findByText("/opt/sqlite3 /d/a.db .dump");
    fireEvent.change(screen.getByLabelText("Dump tool"), { target: { value: "/usr/bin/sqlite3" } });
    await screen.findByText("/usr/bin/sqlite3 /d/a.db .dump");
    expect(f.called("set_storage")).toHaveLength(0);
    await waitFor(() => expect(f.called("set_storage")).toHaveLength(1), { timeout: 3000 });
    expect(f.called("set_storage")[0].args.value).toBe('"/usr/bin/sqlite3"');

    fireEvent.click(screen.getByRole("button", { name: "Backup" }));
    await screen.findByText(/Failed to run command: No such file or directory$/);
    expect(screen.getByText(/Failed to run command/).className).toBe("log-error");
  });
});
