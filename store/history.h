#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/client.h"

namespace qx::store {

struct HistoryItem {
  std::string hid;
  std::string content;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
};

// [{"hid":...,"content":...,"error":null|"...","createdAt":...},...]
std::string write_history_list(const std::vector<HistoryItem>& items);

asio::awaitable<void> create_query_history(Client client, std::string cid, std::string qid,
                                           std::string content, std::optional<std::string> error_content);
asio::awaitable<void> clear_query_history(Client client, std::string qid);
// Newest first; page counts from 1 (page 0 and below give the first page); a negative limit means all.
asio::awaitable<std::vector<HistoryItem>> query_history_list(Client client, std::string qid,
                                                             std::int32_t page, std::int32_t limit);

// The statement behind clearing, for callers that already hold the store.
void delete_query_history_statement(Database& db, const std::string& qid);

// (page - 1) * limit in 64 bits, so that large pages never wrap to an earlier offset.
std::int64_t history_offset(std::int32_t page, std::int32_t limit);

}  // namespace qx::store
