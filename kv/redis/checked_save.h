#pragma once
// The checked save: a write that goes through only while the key still holds the value the page opened.

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kv/redis/connection.h"
#include "kv/redis/store_commands.h"

namespace qx::kv::redis {

// A key checked before a write: the connection the check ran on, WATCH on the key still in force there.
struct CheckedKey {
  net::StreamPtr stream;
  redis::RespReader reader;
  bool changed = false;
  std::exception_ptr failure;
};

// Opens a connection of its own, WATCHes `k` and compares its value with the one whose digest is `opened`:
// WATCH is the connection's, and another batch on the shared one could end it (EXEC, UNWATCH) or add keys
// to it. The value is read after WATCH, so a change made at any time since the page read it shows here, and
// one made after this read makes EXEC answer nil. A collection is digested item by item as its reply
// arrives, never held whole. `behind`: how long the server may hold the check's replies behind another
// batch. Never throws: a failure is kept, and the connection closed with it.
asio::awaitable<CheckedKey> check_key(std::shared_ptr<Connection> conn, std::string ns, std::string k,
                                      std::string opened, std::chrono::milliseconds behind = {});

// Runs `writes` in one transaction on the checked key's connection, unless the check found the key changed
// or failed; the server aborts that EXEC (nil) once the key changed after the check. A refused write
// changes nothing and drops `scratch`, the value built for it.
asio::awaitable<void> write_if_unchanged(std::shared_ptr<Connection> conn, std::string ns, CheckedKey check,
                                         std::vector<Words> writes, std::optional<std::string> scratch);

// Drops the value built under `scratch` for a write that did not happen; should that fail, the scratch key
// expires by itself.
asio::awaitable<void> discard(std::shared_ptr<Connection> conn, std::string ns, std::string scratch);

}  // namespace qx::kv::redis
