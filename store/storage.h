#pragma once

#include <string>

#include "store/client.h"

namespace qx::store {

// Small JSON values the pages keep per connection ("" for none), as JSON text in both directions.
// A missing entry answers the text "null".
asio::awaitable<std::string> get_storage(Client client, std::string cid, std::string key);
// SQLite's JSON_VALID check refuses text that is not JSON (a Database error); the old value stays.
asio::awaitable<void> set_storage(Client client, std::string cid, std::string key, std::string value);
asio::awaitable<void> delete_storage(Client client, std::string cid, std::string key);

}  // namespace qx::store
