/*
 * Gives command bodies two shapes: an immediate one whose return value is the reply, and a task, a
 * coroutine whose reply comes when it finishes. Both take the shared Context and the Call. Two
 * commands also have a quick form, written out by hand because it returns bool and is handed the
 * reply function itself. close_quick shows how that works: false leaves done unused for another
 * answer, true means the reply has been given. The macros are undefined at the end so that
 * including files do not inherit them.
 */
#pragma once
// The command bodies, one declaration per command, grouped by the file that defines them. Each reads its
// arguments (commands/args.h), runs and answers; failures are thrown and turned into replies by the router.

#include <asio.hpp>

#include "commands/call.h"
#include "commands/context.h"

namespace qx::commands {

// Runs to its end on the main thread, so slow work in such a body holds up window work too.
#define QX_IMMEDIATE(name) Reply name(Context& ctx, const Call& call);
// The coroutine starts when it is awaited or spawned, so an argument error surfaces then and not
// at the call. Its frame keeps the two parameters as references: the Context and the Call must
// stay alive until the body has finished.
#define QX_TASK(name) asio::awaitable<Reply> name(Context& ctx, const Call& call);

// app_state.cpp
QX_IMMEDIATE(set_theme)
QX_IMMEDIATE(get_theme)
QX_IMMEDIATE(set_wait_app_restart)
QX_IMMEDIATE(get_wait_app_restart)
QX_IMMEDIATE(set_connections_search)
QX_IMMEDIATE(get_connections_search)
QX_IMMEDIATE(set_app_update_available)
QX_IMMEDIATE(get_app_update_available)
QX_IMMEDIATE(font_families)
QX_IMMEDIATE(hostname)
QX_IMMEDIATE(get_macos_titlebar_height)

// database_commands.cpp
QX_TASK(test)
QX_TASK(connect)
QX_TASK(trust_answer)
QX_TASK(close)
bool close_quick(Context& ctx, const Call& call, ReplyFn& done, std::function<void(ReplyFn)> as_task);
// sql_select and sql_query answer with BytesReply, sql_execute and sql_transaction with JSON.
QX_TASK(sql_select)
QX_TASK(sql_query)
QX_TASK(sql_execute)
QX_TASK(sql_transaction)

// batch_insert_commands.cpp
QX_TASK(sql_batch_insert)
QX_TASK(sql_export_batch_insert)
QX_IMMEDIATE(sql_batch_insert_preview)

// sql_text_commands.cpp
QX_TASK(format)
QX_TASK(minify)
QX_TASK(statement_readonly)
QX_TASK(statements_position)
QX_TASK(ddl_type)

// window_commands.cpp
QX_TASK(new_database_window)
QX_TASK(show_settings_window)
QX_TASK(show_connections_window)
QX_TASK(show_backup_window)

// backup_commands.cpp
QX_TASK(start_backup)
QX_TASK(cancel_backup)
QX_IMMEDIATE(backup_command_preview)

// fetch.cpp
QX_TASK(fetch)

// url_commands.cpp
QX_IMMEDIATE(encode_url)
QX_IMMEDIATE(decode_url)

// keychain.cpp
QX_IMMEDIATE(set_password)
QX_IMMEDIATE(get_password)
QX_IMMEDIATE(delete_password)

// store_connections.cpp
QX_TASK(connection_list)
QX_TASK(create_connection)
QX_TASK(update_connection)
QX_TASK(delete_connection)
QX_TASK(connection_sort)
QX_TASK(query_list)
QX_TASK(create_query)
QX_TASK(import_query)
QX_TASK(query_content)
QX_TASK(update_query)
QX_TASK(duplicate_query)
QX_TASK(rename_query)
QX_TASK(export_query)
QX_TASK(delete_query)
QX_TASK(create_query_history)
QX_TASK(clear_query_history)
QX_TASK(query_history_list)

// store_records.cpp
QX_TASK(widget_list)
QX_TASK(create_widget)
QX_TASK(delete_widget)
QX_TASK(update_widget_position)
QX_TASK(update_widget_size)
QX_TASK(update_widget_config)
QX_TASK(get_storage)
QX_TASK(set_storage)
QX_TASK(delete_storage)

// store_assistant.cpp
QX_TASK(provider_list)
QX_TASK(create_provider)
QX_TASK(update_provider)
QX_TASK(delete_provider)
QX_TASK(chat_list)
QX_TASK(create_chat)
QX_TASK(delete_chat)
QX_TASK(delete_all_chats)
QX_TASK(get_chat_detail)
QX_TASK(update_chat_name)
QX_TASK(update_chat_config)
QX_TASK(update_chat_messages)
QX_TASK(agent_list)
QX_TASK(create_agent)
QX_TASK(update_agent)
QX_TASK(delete_agent)

// kv_commands.cpp
QX_TASK(kv_namespaces)
QX_TASK(kv_keys)
bool kv_keys_quick(Context& ctx, const Call& call, ReplyFn& done, std::function<void(ReplyFn)> as_task);
QX_TASK(kv_get)
QX_TASK(kv_exists)
QX_TASK(kv_get_content)
QX_TASK(kv_download_content)
QX_TASK(kv_set)
QX_TASK(kv_delete)
QX_TASK(kv_run_command)
QX_TASK(kv_raw_reply)
QX_TASK(kv_stop_command)

#undef QX_IMMEDIATE
#undef QX_TASK

}  // namespace qx::commands
