// mssql-probe PORT USER PASSWORD SQL (USER "-" for integrated login): runs SQL through the SQL Server adapter
// against 127.0.0.1:PORT and prints the first result set as JSON lines, one column each ({"name", "datatype",
// "values"}), so that scripts can compare our values with other clients'. Certificates pin to $XDG_DATA_HOME.

#include <iostream>
#include <nlohmann/json.hpp>

#include "db/mssql/mssql.h"
#include "support/hex.h"
#include "support/runtime.h"

namespace {

nlohmann::json to_json(const qx::result::SqlValue& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return nullptr;
        else if constexpr (std::is_same_v<T, qx::result::SqlBytes>)
          return {{"hex", qx::hex_encode(x)}};
        else if constexpr (std::is_same_v<T, qx::result::SqlArray> || std::is_same_v<T, qx::result::SqlMap>)
          return "unexpected";
        else if constexpr (std::is_same_v<T, float>)
          return static_cast<double>(x);
        else
          return x;
      },
      v.v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: mssql-probe PORT USER PASSWORD SQL\n";
    return 2;
  }
  qx::settings::MsSqlConfig record;
  record.host = "localhost";
  record.port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  if (std::string(argv[2]) == "-")  // integrated: the current Kerberos credentials
    record.auth.value = qx::settings::MsSqlAuthConfig::Integrated{};
  else
    record.auth.value = qx::settings::MsSqlAuthConfig::SqlServer{argv[2], argv[3]};
  record.database = "shop";
  qx::Runtime rt{2, 1};
  try {
    auto c = qx::db::mssql_client_config(record);
    auto connection = rt.block_on(qx::db::mssql_connect(c.settings, c.initial));
    auto result = rt.block_on(qx::db::MsSqlAdapter::query(connection, argv[4]));
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      nlohmann::json values = nlohmann::json::array();
      for (const auto& row : result.rows) values.push_back(to_json(row[i]));
      std::cout << nlohmann::json{{"name", result.columns[i].name},
                                  {"datatype", result.columns[i].datatype},
                                  {"values", values}}
                       .dump()
                << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
