#pragma once

#include <string>
#include <vector>

#include "store/client.h"

namespace qx::store {

struct QueryListItem {
  std::string qid;
  std::string name;
};

// [{"qid":...,"name":...},...]
std::string write_query_list(const std::vector<QueryListItem>& items);

// Answers the new qid.
asio::awaitable<std::string> insert_query(Client client, std::string cid, std::string name,
                                          std::string content);
// "Query returned no rows" (Database) when the qid has no row.
asio::awaitable<std::string> select_query_content(Client client, std::string qid);
asio::awaitable<void> update_query(Client client, std::string qid, std::string content);
asio::awaitable<void> rename_query(Client client, std::string qid, std::string name);
// Copies the query as "<name> Copy", newer than its source.
asio::awaitable<void> duplicate_query(Client client, std::string qid);
// Removes the query and its history together, in one transaction.
asio::awaitable<void> delete_query(Client client, std::string qid);
// The connection's queries, newest first.
asio::awaitable<std::vector<QueryListItem>> query_list(Client client, std::string cid);

// Reads a UTF-8 file on the blocking pool and saves it as a query named after the file.
asio::awaitable<void> import_query(Client client, std::string cid, std::string path);
// Writes the query's content to `path` on the blocking pool (created or truncated).
asio::awaitable<void> export_query(Client client, std::string qid, std::string path);

// The name of an imported file: its last normal path component, else "Unknown file name".
std::string import_name(const std::string& path);

}  // namespace qx::store
