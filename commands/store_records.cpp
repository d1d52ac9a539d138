// Dashboard widgets and per-connection storage.

#include "commands/bodies.h"
#include "commands/store_call.h"
#include "store/dashboard.h"
#include "store/storage.h"

namespace qx::commands {

using namespace store_call;
using WidgetConfig = Record<"config", &store::read_widget_config_arg>;

asio::awaitable<Reply> widget_list(Context& c, const Call& k) {
  return run<&store::widget_list, Written<&store::write_widget_list>{}, Text<"cid">>(c, k);
}
// The decoders are listed in the order of the store function's parameters. The four U32 values
// share one type, so swapping two of them here would still compile and would store the widget with
// the wrong place or size.
asio::awaitable<Reply> create_widget(Context& c, const Call& k) {
  return run<&store::create_widget, &text_reply, Text<"cid">, U32<"width">, U32<"height">, U32<"x">, U32<"y">,
             WidgetConfig>(c, k);
}
asio::awaitable<Reply> delete_widget(Context& c, const Call& k) {
  return run<&store::delete_widget, &null_reply, Text<"wid">>(c, k);
}
// A negative coordinate is refused while decoding, so `x` of -1 never reaches the store.
asio::awaitable<Reply> update_widget_position(Context& c, const Call& k) {
  return run<&store::update_widget_position, &null_reply, Text<"wid">, U32<"x">, U32<"y">>(c, k);
}
// Sizes run from 0 to 4294967295, and 1.0 is refused though it is whole. A `wid` that matches no
// widget still answers null, so null does not prove that a row changed.
asio::awaitable<Reply> update_widget_size(Context& c, const Call& k) {
  return run<&store::update_widget_size, &null_reply, Text<"wid">, U32<"width">, U32<"height">>(c, k);
}
// Uses the same `WidgetConfig` decoder as `create_widget`, so both commands accept the same forms
// of `config`.
asio::awaitable<Reply> update_widget_config(Context& c, const Call& k) {
  return run<&store::update_widget_config, &null_reply, Text<"wid">, WidgetConfig>(c, k);
}

asio::awaitable<Reply> get_storage(Context& c, const Call& k) {
  return run<&store::get_storage, &text_reply, Text<"cid">, Text<"key">>(c, k);
}
asio::awaitable<Reply> set_storage(Context& c, const Call& k) {
  return run<&store::set_storage, &null_reply, Text<"cid">, Text<"key">, Text<"value">>(c, k);
}
asio::awaitable<Reply> delete_storage(Context& c, const Call& k) {
  return run<&store::delete_storage, &null_reply, Text<"cid">, Text<"key">>(c, k);
}

}  // namespace qx::commands
