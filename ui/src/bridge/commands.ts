import type { KvCommands } from "./kv";
import type { ResultBytes } from "./pieces";
import type {
  BatchInsertOptions,
  AgentItem,
  ChatListItem,
  BackupConfig,
  ConnectionConfig,
  ConnectionItem,
  FileFilter,
  HistoryItem,
  MenuAnchor,
  MenuItem,
  ProviderItem,
  QueryListItem,
  StatementPosition,
  Theme,
  UpdateInfo,
  UrlOption,
  WidgetConfig,
  WidgetItem,
} from "./types";

type None = Record<string, never>;

// Argument and reply shapes of every command the pages call. Commands answering bytes
// are listed in BYTES_COMMANDS and reply with an ArrayBuffer, or for a large reply the way to fetch its pieces.
export interface Commands extends KvCommands {
  connection_list: { args: None; reply: ConnectionItem[] };
  create_connection: { args: { name: string; config: ConnectionConfig }; reply: string };
  update_connection: { args: { cid: string; name: string; config: ConnectionConfig }; reply: null };
  delete_connection: { args: { cid: string }; reply: null };
  connection_sort: { args: { cids: string[] }; reply: null };
  test: { args: { config: ConnectionConfig }; reply: string | null };
  connect: { args: { config: ConnectionConfig }; reply: null };
  // Answers a TrustQuestionError's question; true when it was still waiting.
  trust_answer: { args: { id: number; accept: boolean }; reply: boolean };
  close: { args: None; reply: null };
  sql_select: { args: { sql: string }; reply: ResultBytes };
  // firstRows: the page's id for the run; a statement still running after a moment then sends its first rows
  // ahead of the reply as the event "sql-query-first-rows" {id, document (base64 of a query document)}.
  sql_query: { args: { sql: string; firstRows?: number }; reply: ResultBytes };
  sql_execute: { args: { sql: string }; reply: null };
  // With `expected`, the first statement whose row count differs from its own: the set was rolled back. Or
  // `unchecked`: committed, the kind giving no count inside a transaction it can roll back. inTransaction: ran
  // inside the session's open transaction, kept only if it commits.
  sql_transaction: {
    args: { sqls: string[]; expected?: (number | null)[] };
    reply:
      | { index: number; affected: number; inTransaction?: true }
      | { unchecked: true; inTransaction?: true }
      | { inTransaction: true }
      | null;
  };
  sql_batch_insert: { args: { options: BatchInsertOptions }; reply: null };
  sql_batch_insert_preview: { args: { options: BatchInsertOptions }; reply: string };
  sql_export_batch_insert: { args: { path: string; options: BatchInsertOptions }; reply: null };
  format: { args: { sql: string }; reply: string };
  minify: { args: { db: string; sql: string }; reply: string };
  statements_position: { args: { db: string; sql: string }; reply: StatementPosition[] };
  statement_readonly: { args: { db: string; sql: string }; reply: boolean };
  ddl_type: { args: { db: string; sqls: string[] }; reply: { table: boolean; suggest: boolean } };
  create_query: { args: { cid: string; name: string; content: string }; reply: string };
  import_query: { args: { cid: string; path: string }; reply: null };
  query_content: { args: { qid: string }; reply: string };
  update_query: { args: { qid: string; content: string }; reply: null };
  rename_query: { args: { qid: string; name: string }; reply: null };
  duplicate_query: { args: { qid: string }; reply: null };
  export_query: { args: { qid: string; path: string }; reply: null };
  delete_query: { args: { qid: string }; reply: null };
  query_list: { args: { cid: string }; reply: QueryListItem[] };
  create_query_history: { args: { cid: string; qid: string; content: string; errorContent: string | null }; reply: null };
  clear_query_history: { args: { qid: string }; reply: null };
  query_history_list: { args: { qid: string; page: number; limit: number }; reply: HistoryItem[] };
  encode_url: { args: { option: UrlOption }; reply: string };
  decode_url: { args: { url: string }; reply: UrlOption };
  get_storage: { args: { cid: string; key: string }; reply: string };
  set_storage: { args: { cid: string; key: string; value: string }; reply: null };
  delete_storage: { args: { cid: string; key: string }; reply: null };
  provider_list: { args: None; reply: ProviderItem[] };
  create_provider: {
    args: { name: string; config: Record<string, unknown>; models: unknown[] };
    reply: number;
  };
  update_provider: {
    args: { id: number; name: string; config: Record<string, unknown>; models: unknown[] };
    reply: null;
  };
  delete_provider: { args: { id: number }; reply: null };
  agent_list: { args: None; reply: AgentItem[] };
  create_agent: { args: { name: string; instructions: string }; reply: number };
  update_agent: { args: { id: number; name: string; instructions: string }; reply: null };
  delete_agent: { args: { id: number }; reply: null };
  fetch: {
    args: { method: "GET" | "POST"; url: string; headers?: Record<string, string> | null; body?: string | null };
    reply: { status: number; body: string; retryAfter?: string };
  };
  widget_list: { args: { cid: string }; reply: WidgetItem[] };
  create_widget: {
    args: { cid: string; width: number; height: number; x: number; y: number; config: WidgetConfig };
    reply: string;
  };
  update_widget_position: { args: { wid: string; x: number; y: number }; reply: null };
  update_widget_size: { args: { wid: string; width: number; height: number }; reply: null };
  update_widget_config: { args: { wid: string; config: WidgetConfig }; reply: null };
  delete_widget: { args: { wid: string }; reply: null };
  chat_list: { args: { cid: string }; reply: ChatListItem[] };
  create_chat: { args: { cid: string }; reply: number };
  get_chat_detail: { args: { id: number }; reply: { config: Record<string, unknown>; messages: unknown[] } };
  update_chat_name: { args: { id: number; name: string }; reply: null };
  update_chat_config: { args: { id: number; config: Record<string, unknown> }; reply: null };
  update_chat_messages: { args: { id: number; messages: unknown[] }; reply: null };
  delete_chat: { args: { id: number }; reply: null };
  delete_all_chats: { args: { cid: string }; reply: ChatListItem };
  set_password: { args: { user: string; password: string }; reply: null };
  get_password: { args: { user: string }; reply: string };
  delete_password: { args: { user: string }; reply: null };
  new_database_window: {
    args: { connection: ConnectionItem; closeConnectionsWindow: boolean; reopenIfExists: boolean };
    reply: null;
  };
  show_connections_window: { args: None; reply: null };
  show_settings_window: { args: { tab?: string }; reply: null };
  show_backup_window: { args: { connection: ConnectionItem }; reply: null };
  backup_command_preview: { args: { config: BackupConfig }; reply: string };
  start_backup: { args: { config: BackupConfig; path: string; make_folder?: boolean }; reply: number };
  cancel_backup: { args: { id: number }; reply: null };
  get_theme: { args: None; reply: Theme };
  set_theme: { args: { theme: Theme }; reply: null };
  get_macos_titlebar_height: { args: None; reply: number };
  hostname: { args: None; reply: string };
  get_connections_search: { args: None; reply: string };
  set_connections_search: { args: { value: string }; reply: null };
  get_app_update_available: { args: None; reply: boolean | null };
  set_app_update_available: { args: { available: boolean }; reply: null };
  get_wait_app_restart: { args: None; reply: boolean };
  set_wait_app_restart: { args: None; reply: null };
  font_families: { args: None; reply: string[] };

  "shell:window_show": { args: None; reply: null };
  "shell:window_set_title": { args: { title: string }; reply: null };
  "shell:window_close": { args: None; reply: null };
  "shell:window_guard_close": { args: { guard: boolean }; reply: null };
  "shell:window_close_declined": { args: None; reply: null };
  "shell:window_modal": { args: { modal: boolean }; reply: null };
  "shell:set_menu_texts": { args: { texts: Record<string, string> }; reply: null };
  "shell:window_minimize": { args: None; reply: null };
  "shell:window_toggle_maximize": { args: None; reply: null };
  "shell:window_start_dragging": { args: None; reply: null };
  "shell:set_zoom": { args: { factor: number }; reply: null };
  "shell:menu_popup": { args: { items: MenuItem[]; anchor?: MenuAnchor }; reply: string | null };
  "shell:dialog_open": {
    args: { title?: string; filters?: FileFilter[]; multiple?: boolean; directory?: boolean };
    reply: string | string[] | null;
  };
  "shell:dialog_save": {
    args: { title?: string; default_name?: string; filters?: FileFilter[] };
    reply: string | null;
  };
  "shell:file_read_text": { args: { path: string }; reply: string };
  "shell:file_read_bytes": { args: { path: string }; reply: string };
  "shell:file_write_text": { args: { path: string; contents: string }; reply: null };
  "shell:clipboard_write_text": { args: { text: string }; reply: null };
  "shell:clipboard_read_text": { args: None; reply: string };
  "shell:open_url": { args: { url: string }; reply: null };
  "shell:open_path": { args: { path: string }; reply: null };
  "shell:reveal_path": { args: { path: string }; reply: null };
  "shell:home_dir": { args: None; reply: string };
  "shell:app_version": { args: None; reply: string };
  "shell:restart": { args: None; reply: null };
  "shell:update_check": { args: None; reply: UpdateInfo | null };
  "shell:update_install": { args: None; reply: null };
}

export type CommandName = keyof Commands;
export type Args<C extends CommandName> = Commands[C]["args"];
export type ReplyOf<C extends CommandName> = Commands[C]["reply"];

export const BYTES_COMMANDS: ReadonlySet<string> = new Set(["sql_select", "sql_query", "kv_raw_reply"]);
