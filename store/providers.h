#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/client.h"

namespace qx::store {

// Object keys come back in ascending byte order at every depth (the values are nlohmann::json).
struct ProviderItem {
  std::int64_t id = 0;
  std::string name;
  nlohmann::json config;  // an object
  nlohmann::json models;  // an array
};

// [{"id":...,"name":...,"config":{...},"models":[...]},...]
std::string write_provider_list(const std::vector<ProviderItem>& items);

// The configuration holds the provider's API key, so it is stored sealed like connection settings, as the
// JSON object {"$sealed":"<base64 of the sealed compact text>"}; pages only ever see it opened.
// A stored configuration in the plain object form is listed as it is. A row whose sealed value does not
// open is left out of the list and left in the table.
asio::awaitable<std::vector<ProviderItem>> provider_list(Client client);
asio::awaitable<std::int64_t> create_provider(Client client, std::string name, nlohmann::json config,
                                              nlohmann::json models);
asio::awaitable<void> update_provider(Client client, std::int64_t id, std::string name, nlohmann::json config,
                                      nlohmann::json models);
asio::awaitable<void> delete_provider(Client client, std::int64_t id);

}  // namespace qx::store
