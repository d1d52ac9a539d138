// Saved connections, saved queries and their history: one line per command over store_call::run, except where
// a command does more than its store operation.

#include "commands/bodies.h"
#include "commands/store_call.h"
#include "settings/read.h"
#include "store/connections.h"
#include "store/history.h"
#include "store/queries.h"

namespace qx::commands {

using namespace store_call;
using Config = Record<"config", &settings::deserialize_connection_config_value>;

// No argument decoder is listed, so the payload is never looked at: a raw-bytes payload or extra
// members still get the list.
asio::awaitable<Reply> connection_list(Context& c, const Call& k) {
  return run<&store::list_connections, Written<&store::write_connection_list>{}>(c, k);
}
// The decoders after the reply writer are tried in the order written here, so with several bad
// arguments the answer names the first one listed.
asio::awaitable<Reply> create_connection(Context& c, const Call& k) {
  return run<&store::insert_connection, &text_reply, Text<"name">, Config>(c, k);
}
asio::awaitable<Reply> update_connection(Context& c, const Call& k) {
  return run<&store::update_connection, &null_reply, Text<"cid">, Text<"name">, Config>(c, k);
}
// One element that is not a string refuses the whole call: `["a",1]` fails while decoding, before
// the store is reached.
asio::awaitable<Reply> connection_sort(Context& c, const Call& k) {
  return run<&store::connection_sort, &null_reply, Texts<"cids">>(c, k);
}

// Written out instead of using `run`, because windows have to be closed after the row is gone. If
// the delete throws, the lines below it do not run and the windows stay as they were.
asio::awaitable<Reply> delete_connection(Context& ctx, const Call& call) {
  // The client is fetched before the arguments are read, so a missing store is reported ahead of a
  // missing `cid`, the same order the other store commands keep.
  auto client = ctx.client(call.name);
  auto cid = Args(call).text("cid");
  co_await store::delete_connection(client, cid);
  // The connection's windows go with it, and they must not come back at their old places.
  co_await on_main(ctx.main, [&] {
    // For cid `c1` the labels are `c1` and `backup_c1`. The lambda borrows `cid` and `ctx` by
    // reference, which holds because this coroutine's frame stays alive while it is suspended in
    // the `co_await`.
    for (const std::string& label : {cid, "backup_" + cid}) {
      ctx.windows.forget_window_state(label);
      // The empty callback means the reply tells nothing about how the closing went.
      ctx.windows.close_window(label, [] {});
    }
  });
  co_return json_null();
}

asio::awaitable<Reply> query_list(Context& c, const Call& k) {
  return run<&store::query_list, Written<&store::write_query_list>{}, Text<"cid">>(c, k);
}
// The reply is the new query's id as a JSON string: 36 characters of UUID inside quotes.
asio::awaitable<Reply> create_query(Context& c, const Call& k) {
  return run<&store::insert_query, &text_reply, Text<"cid">, Text<"name">, Text<"content">>(c, k);
}
asio::awaitable<Reply> import_query(Context& c, const Call& k) {
  return run<&store::import_query, &null_reply, Text<"cid">, Text<"path">>(c, k);
}
asio::awaitable<Reply> query_content(Context& c, const Call& k) {
  return run<&store::select_query_content, &text_reply, Text<"qid">>(c, k);
}
asio::awaitable<Reply> update_query(Context& c, const Call& k) {
  return run<&store::update_query, &null_reply, Text<"qid">, Text<"content">>(c, k);
}
asio::awaitable<Reply> duplicate_query(Context& c, const Call& k) {
  return run<&store::duplicate_query, &null_reply, Text<"qid">>(c, k);
}
asio::awaitable<Reply> rename_query(Context& c, const Call& k) {
  return run<&store::rename_query, &null_reply, Text<"qid">, Text<"name">>(c, k);
}
asio::awaitable<Reply> export_query(Context& c, const Call& k) {
  return run<&store::export_query, &null_reply, Text<"qid">, Text<"path">>(c, k);
}
asio::awaitable<Reply> delete_query(Context& c, const Call& k) {
  return run<&store::delete_query, &null_reply, Text<"qid">>(c, k);
}
// An absent `errorContent` and a null one are both stored as no error, while an empty string is
// kept as an empty text.
asio::awaitable<Reply> create_query_history(Context& c, const Call& k) {
  return run<&store::create_query_history, &null_reply, Text<"cid">, Text<"qid">, Text<"content">,
             OptionalText<"errorContent">>(c, k);
}
asio::awaitable<Reply> clear_query_history(Context& c, const Call& k) {
  return run<&store::clear_query_history, &null_reply, Text<"qid">>(c, k);
}
// The I32 decoders check only the kind and the range: 2147483648 is refused, but a negative page
// goes through to the store.
asio::awaitable<Reply> query_history_list(Context& c, const Call& k) {
  return run<&store::query_history_list, Written<&store::write_history_list>{}, Text<"qid">, I32<"page">,
             I32<"limit">>(c, k);
}

}  // namespace qx::commands
