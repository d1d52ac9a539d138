/*
 * Stores provider entries, with the models as plain JSON text and the config sealed inside a small
 * JSON wrapper. Creating and updating serialize and seal before taking the store lock; listing
 * copies the rows out first, then opens and checks them without it. A row whose config or models
 * yield no value is left out of the list, whereas a value of the wrong JSON type fails the whole
 * listing.
 */
#include "store/providers.h"

#include <optional>

#include "store/record.h"
#include "store/seal.h"
#include "support/base64.h"

namespace qx::store {
namespace {

// The key that marks a sealed config. Changing it would make stored wrappers read as ordinary
// configs.
constexpr const char* kSealedKey = "$sealed";

std::string seal_config(const Client& client, const nlohmann::json& config) {
  const auto sealed = seal_for_store(client.sealing_key(), compact(config));
  // Sealed bytes are binary, so base64 lets them sit in a JSON string; the column then holds
  // {"$sealed":"..."}.
  return compact(nlohmann::json{{kSealedKey, base64_encode(sealed)}});
}

// Nothing when a sealed value does not open, or nests deeper than page arguments may.
std::optional<nlohmann::json> open_config(const Client& client, const std::string& text) {
  auto parsed = parse_stored_json_within_limit(text);
  if (!parsed) return std::nullopt;
  nlohmann::json stored = std::move(*parsed);
  // Counts as sealed when this is the sole key and its value is a string. Other objects are taken
  // as configs stored in plain form and returned as they are.
  if (stored.is_object() && stored.size() == 1 && stored.contains(kSealedKey) &&
      stored[kSealedKey].is_string()) {
    auto bytes = base64_decode(stored[kSealedKey].get<std::string>());
    if (!bytes) return std::nullopt;
    try {
      // The nesting limit is applied again because the outer parse saw the sealed content as one
      // string.
      auto opened = parse_stored_json_within_limit(open_sealed(client.sealing_key(), *bytes));
      if (!opened) return std::nullopt;
      stored = std::move(*opened);
    } catch (const LocalDataCryptoError&) {
      return std::nullopt;
    }
  }
  // Checks plain and opened values alike; a stored array, for instance, is reported as "invalid
  // type: array, expected a map".
  if (!stored.is_object())
    throw deserialize_json_error("invalid type: " + std::string(stored.type_name()) + ", expected a map");
  return stored;
}

}  // namespace

std::string write_provider_list(const std::vector<ProviderItem>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    // nlohmann turns a braced list of string-and-value pairs into an object, so each item becomes
    // one object in the array.
    out.push_back({{"id", item.id},
                   {"name", item.name},
                   {"config", to_ordered(item.config)},
                   {"models", to_ordered(item.models)}});
  }
  return compact(out);
}

asio::awaitable<std::vector<ProviderItem>> provider_list(Client client) {
  struct Row {
    std::int64_t id;
    std::string name, config, models;
  };
  auto rows = co_await client.with_db([](Database& db) {
    std::vector<Row> out;
    auto stmt = db.prepare("SELECT id, name, config, models FROM provider ORDER BY id");
    while (stmt.step(StoreErrorKind::Deserialize)) {
      out.push_back({stmt.int64("id"), stmt.text("name"), stmt.text("config"), stmt.text("models")});
    }
    return out;
  });
  std::vector<ProviderItem> items;
  for (auto& row : rows) {
    auto config = open_config(client, row.config);
    auto models = parse_stored_json_within_limit(row.models);
    if (models && !models->is_array()) {
      throw deserialize_json_error("invalid type: " + std::string(models->type_name()) +
                                   ", expected a sequence");
    }
    // Both must be present; the stored row is not touched when it is skipped here.
    if (config && models)
      items.push_back({row.id, std::move(row.name), std::move(*config), std::move(*models)});
  }
  co_return items;
}

asio::awaitable<std::int64_t> create_provider(Client client, std::string name, nlohmann::json config,
                                              nlohmann::json models) {
  const std::string config_text = seal_config(client, config);
  const std::string models_text = compact(models);
  co_return co_await client.with_db([&](Database& db) {
    // RETURNING yields the id from the insert itself, so no second query is needed to find it.
    auto stmt = db.prepare("INSERT INTO provider (name, config, models) VALUES (?1, ?2, ?3) RETURNING id");
    return stmt.bind(1, name).bind(2, config_text).bind(3, models_text).returned_id();
  });
}

// Replaces all three columns and seals the config afresh, so a config that was stored in plain
// form becomes sealed on its first update.
asio::awaitable<void> update_provider(Client client, std::int64_t id, std::string name, nlohmann::json config,
                                      nlohmann::json models) {
  const std::string config_text = seal_config(client, config);
  const std::string models_text = compact(models);
  co_await client.with_db([&](Database& db) {
    db.prepare("UPDATE provider SET name = ?1, config = ?2, models = ?3 WHERE id = ?4")
        .bind(1, name)
        .bind(2, config_text)
        .bind(3, models_text)
        .bind(4, id)
        .run();
  });
}

asio::awaitable<void> delete_provider(Client client, std::int64_t id) {
  co_await client.with_db(
      [&](Database& db) { db.prepare("DELETE FROM provider WHERE id = ?1").bind(1, id).run(); });
}

}  // namespace qx::store
