#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "settings/config.h"
#include "store/client.h"

namespace qx::store {

using settings::ConnectionConfig;

struct ConnectionItemResult {
  std::string cid;
  std::string name;
  ConnectionConfig config;
};

// {"cid":...,"name":...,"config":{"type":...,"options":{...}}}, compact.
std::string write_connection_item(const ConnectionItemResult& item);
std::string write_connection_list(const std::vector<ConnectionItemResult>& items);

// Seals the settings' compact JSON text. Throws LocalDataCryptoError(Encrypt).
std::vector<std::uint8_t> encrypt_connection_config(const SealingKey& key, const ConnectionConfig& config);
// Throws LocalDataCryptoError: EncryptedData, Decrypt, or Json with the settings reader's message.
ConnectionConfig decrypt_connection_config(const SealingKey& key, std::span<const std::uint8_t> sealed);

// Saved connections in list order; rows whose settings do not open are left out (and left in the table).
asio::awaitable<std::vector<ConnectionItemResult>> list_connections(Client client);
// Appends a connection at the end of the list and answers its new cid.
asio::awaitable<std::string> insert_connection(Client client, std::string name, ConnectionConfig config);
asio::awaitable<void> update_connection(Client client, std::string cid, std::string name,
                                        ConnectionConfig config);
// Removes the connection and its history, queries, widgets, chats and storage in one transaction.
// Forgetting and closing its windows is the caller's work, after this returns.
asio::awaitable<void> delete_connection(Client client, std::string cid);
// Gives each listed cid its position (from 1); the first of repeated cids wins; others keep theirs.
asio::awaitable<void> connection_sort(Client client, std::vector<std::string> cids);

}  // namespace qx::store
