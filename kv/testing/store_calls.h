#pragma once
// What the store tests share: running a store's calls to the end, the text of the KvError a call fails
// with, and a Redis value to offer stores that take none.

#include <string>

#include "kv/error.h"
#include "kv/values.h"
#include "support/runtime.h"

namespace qx::kv {

// The text of the KvError `task` fails with on `rt`.
template <class T>
std::string kv_failure(Runtime& rt, asio::awaitable<T> task) {
  try {
    rt.block_on(std::move(task));
  } catch (const KvError& e) {
    return e.what();
  }
  return "<succeeded>";
}

class StoreCalls {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt.block_on(std::move(task));
  }
  template <class T>
  std::string failure(asio::awaitable<T> task) {
    return kv_failure(rt, std::move(task));
  }

  Runtime rt{2, 2};
};

inline RedisValue redis_text() {
  RedisValue v;
  v.value.emplace<RedisValue::String>("text");
  return v;
}

}  // namespace qx::kv
