/*
 * Binds command names to the functions that carry them out and finds an entry by its name. The
 * macros turn a function's identifier into its name text, so the name a caller sends is the C++
 * name of the body. One constant array holds the entries; `command_table` hands it out whole,
 * while `find_command` searches a hash index that is built from it at the first lookup and points
 * back into it.
 */
#include "commands/table.h"

#include <array>
#include <unordered_map>

#include "commands/bodies.h"

namespace qx::commands {

namespace {

// Fills the immediate slot and leaves the task slot null, the reverse of `T`, which keeps exactly
// one of them set. The two slots have different function types, so a body listed under the wrong
// macro does not compile.
#define I(name)           \
  CommandEntry {          \
#name, &name, nullptr \
  }
#define T(name)           \
  CommandEntry {          \
#name, nullptr, &name \
  }
// Also pastes `_quick` onto the name: `T_QUICK(close)` stores `&close` and `&close_quick`, so both
// functions must be declared.
#define T_QUICK(name)                    \
  CommandEntry {                         \
#name, nullptr, &name, &name##_quick \
  }

constexpr std::array kTable = {
    // Connections and SQL
    T(test),
    T(connect),
    T(trust_answer),
    T_QUICK(close),
    T(sql_select),
    T(sql_query),
    T(sql_execute),
    T(sql_transaction),
    T(sql_batch_insert),
    T(sql_export_batch_insert),
    I(sql_batch_insert_preview),
    T(format),
    T(minify),
    T(statement_readonly),
    T(statements_position),
    T(ddl_type),
    // Windows, backups, HTTP, URLs, keychain
    T(new_database_window),
    T(show_settings_window),
    T(show_connections_window),
    T(show_backup_window),
    T(start_backup),
    T(cancel_backup),
    I(backup_command_preview),
    T(fetch),
    I(encode_url),
    I(decode_url),
    I(set_password),
    I(get_password),
    I(delete_password),
    // Application state
    I(set_theme),
    I(get_theme),
    I(set_wait_app_restart),
    I(get_wait_app_restart),
    I(set_connections_search),
    I(get_connections_search),
    I(set_app_update_available),
    I(get_app_update_available),
    I(font_families),
    I(hostname),
    I(get_macos_titlebar_height),
    // Local store
    T(connection_list),
    T(create_connection),
    T(update_connection),
    T(delete_connection),
    T(connection_sort),
    T(query_list),
    T(create_query),
    T(import_query),
    T(query_content),
    T(update_query),
    T(duplicate_query),
    T(rename_query),
    T(export_query),
    T(delete_query),
    T(create_query_history),
    T(clear_query_history),
    T(query_history_list),
    T(widget_list),
    T(create_widget),
    T(delete_widget),
    T(update_widget_position),
    T(update_widget_size),
    T(update_widget_config),
    T(get_storage),
    T(set_storage),
    T(delete_storage),
    T(provider_list),
    T(create_provider),
    T(update_provider),
    T(delete_provider),
    T(chat_list),
    T(create_chat),
    T(delete_chat),
    T(delete_all_chats),
    T(get_chat_detail),
    T(update_chat_name),
    T(update_chat_config),
    T(update_chat_messages),
    T(agent_list),
    T(create_agent),
    T(update_agent),
    T(delete_agent),
    // Key-value browser
    T(kv_namespaces),
    T_QUICK(kv_keys),
    T(kv_get),
    T(kv_exists),
    T(kv_get_content),
    T(kv_set),
    T(kv_delete),
    T(kv_download_content),
    T(kv_run_command),
    T(kv_raw_reply),
    T(kv_stop_command),
};

#undef I
#undef T
#undef T_QUICK

// Adding or removing an entry stops the build until this count is changed with it.
static_assert(kTable.size() == 93);

}  // namespace

// The span stays valid for the whole run, since the array has static storage.
std::span<const CommandEntry> command_table() {
  return kTable;
}

const CommandEntry* find_command(std::string_view name) {
  // Built once, even when threads race to the first call, because initialization of a local static
  // is synchronized. The map is never freed, so lookups still work while other statics are being
  // destroyed. Its keys view the names' string literals and its values point into `kTable`, so
  // nothing is copied.
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string_view, const CommandEntry*>();
    for (const auto& entry : kTable) map->emplace(entry.name, &entry);
    return map;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

}  // namespace qx::commands
