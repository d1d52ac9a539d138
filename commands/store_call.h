#pragma once
// One shape for the store commands: take the store handle, read the named arguments in the order listed, run
// the store operation with them, write its result. Each command is then one line naming those three things.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "commands/args.h"
#include "commands/context.h"
#include "commands/reply.h"

namespace qx::commands::store_call {

// An argument key as a template argument.
template <std::size_t N>
struct Key {
  char text[N];
  constexpr Key(const char (&k)[N]) { std::copy_n(k, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Key K>
struct Text {
  static std::string read(const Args& a) { return a.text(K.view()); }
};
template <Key K>
struct OptionalText {
  static std::optional<std::string> read(const Args& a) { return a.optional_text(K.view()); }
};
template <Key K>
struct U32 {
  static std::uint32_t read(const Args& a) { return a.u32(K.view()); }
};
template <Key K>
struct I32 {
  static std::int32_t read(const Args& a) { return a.i32(K.view()); }
};
template <Key K>
struct I64 {
  static std::int64_t read(const Args& a) { return a.i64(K.view()); }
};
template <Key K>
struct Texts {
  static std::vector<std::string> read(const Args& a) { return a.texts(K.view()); }
};
template <Key K>
struct Object {
  static nlohmann::json read(const Args& a) { return a.object(K.view()); }
};
template <Key K>
struct Array {
  static nlohmann::json read(const Args& a) { return a.array(K.view()); }
};
// A record read by a function from the parsed value.
template <Key K, auto ReadFn>
struct Record {
  static auto read(const Args& a) { return a.record(K.view(), ReadFn); }
};

// Result writers.
inline Reply null_reply() {
  return json_null();
}
inline Reply text_reply(const std::string& text) {
  return json_text(text);
}
inline Reply id_reply(std::int64_t id) {
  return json_int(id);
}
template <auto WriteFn>
struct Written {
  template <class T>
  Reply operator()(const T& value) const {
    return json_raw(WriteFn(value));
  }
};

template <auto StoreFn, auto Write, class... Readers>
asio::awaitable<Reply> run(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  const Args args(call);
  // Braced initialisation evaluates the readers left to right: the first failing argument is reported.
  std::tuple<decltype(Readers::read(args))...> params{Readers::read(args)...};
  auto operation = std::apply([&](auto&... p) { return StoreFn(client, std::move(p)...); }, params);
  using Result = typename decltype(operation)::value_type;
  if constexpr (std::is_void_v<Result>) {
    co_await std::move(operation);
    co_return Write();
  } else {
    auto result = co_await std::move(operation);
    co_return Write(result);
  }
}

}  // namespace qx::commands::store_call
