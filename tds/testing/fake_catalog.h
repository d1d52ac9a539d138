#pragma once

// The fake server's database catalog: one database "shop" beside "master", schemas dbo and sales, a table
// sales.orders (key id, an index on note) and a view sales.recent, answered to catalog queries over the
// system views and INFORMATION_SCHEMA as the server documents them.

#include <optional>
#include <string>

namespace qx::tds::testing {

// The reply tokens for a catalog query, chosen by the catalog view it reads first; nullopt for other texts.
// `database` is the connection's current database.
std::optional<std::string> catalog_reply(const std::string& sql, const std::string& database);

}  // namespace qx::tds::testing
