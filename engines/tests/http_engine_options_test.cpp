/*
 * Checks how saved connection settings become the options of the ClickHouse and Databend clients.
 * A shared helper builds either config type, the conversion runs, and the whole options value is
 * compared, so a change in any compared field shows up. One test leaves the settings empty to see
 * the fallbacks, the other fills them in to see them kept.
 */
#include "engines/http_engine_options.h"

#include <gtest/gtest.h>

namespace qx::engines {
namespace {

using settings::HttpProtocol;

// Works for both config types because the assigned fields have the same names; password and
// readonly are fixed.
template <class Config>
Config config(HttpProtocol protocol, std::string host, settings::OptPort port, std::string user,
              std::string database) {
  Config c;
  c.protocol = protocol;
  c.host = std::move(host);
  c.port = port;
  c.user = std::move(user);
  c.password = "pw";
  c.database = std::move(database);
  c.readonly = true;
  return c;
}

// The default port depends on engine and protocol: ClickHouse takes 8123 or 8443, Databend 8000 or
// 443.
TEST(HttpEngineOptions, EmptySettingsTakeEachEnginesFallbacks) {
  struct Case {
    HttpProtocol protocol;
    ClickHouseOptions clickhouse;
    DatabendOptions databend;
  } cases[] = {
      {HttpProtocol::Http,
       {HttpProtocol::Http, "localhost", 8123, "default", "pw", "default", {}},
       {HttpProtocol::Http, "localhost", 8000, "root", "pw", "default", {}}},
      {HttpProtocol::Https,
       {HttpProtocol::Https, "localhost", 8443, "default", "pw", "default", {}},
       {HttpProtocol::Https, "localhost", 443, "root", "pw", "default", {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clickhouse_options_from_config(config<settings::ClickHouseConfig>(c.protocol, "", {}, "", "")),
              c.clickhouse);
    EXPECT_EQ(databend_options_from_config(config<settings::DatabendConfig>(c.protocol, "", {}, "", "")),
              c.databend);
  }
}

TEST(HttpEngineOptions, GivenSettingsPassUnchanged) {
  // Two blanks are not an empty database name, so "default" must not replace them.
  auto ch = config<settings::ClickHouseConfig>(HttpProtocol::Https, "::1", 9000, "ann", "  ");
  settings::SshProxyConfig ssh;
  ssh.host = "jump";
  ssh.user = "me";
  ch.proxy = settings::ProxyConfig{ssh};
  // The host stays as entered (the client brackets it), and a database of blanks is the client's to judge.
  EXPECT_EQ(clickhouse_options_from_config(ch),
            (ClickHouseOptions{HttpProtocol::Https, "::1", 9000, "ann", "pw", "  ", ch.proxy}));
  const auto db = config<settings::DatabendConfig>(HttpProtocol::Http, "d", 1, "u", "x");
  EXPECT_EQ(databend_options_from_config(db),
            (DatabendOptions{HttpProtocol::Http, "d", 1, "u", "pw", "x", {}}));
}

}  // namespace
}  // namespace qx::engines
