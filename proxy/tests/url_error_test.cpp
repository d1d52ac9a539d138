#include <gtest/gtest.h>

#include "proxy/channel.h"
#include "proxy/error.h"

namespace qx::proxy {
namespace {

TEST(SshTargetForUrl, TakesHostAndPortFromTheAuthority) {
  struct Case {
    std::string url, host;
    std::uint16_t port;
    std::string error;
  };
  std::vector<Case> cases = {
      {"https://db.example/path?q", "db.example", 443, ""},
      {"http://db.example", "db.example", 80, ""},
      {"ftp://db.example:2121/x", "db.example", 2121, ""},
      {"https://db.example:8443", "db.example", 8443, ""},
      {"https://user:p%40ss@db.example:9/x", "db.example", 9, ""},
      {"http://a@b@db.example/", "db.example", 80, ""},
      {"https://[::1]/", "[::1]", 443, ""},
      {"http://[::1]:8123", "[::1]", 8123, ""},
      {"ftp://db.example/", "", 0, "scheme is unknown and port is empty"},
      {"/just/a/path", "", 0, "no host in URL"},
      {"https:///path", "", 0, "no host in URL"},
  };
  for (const auto& c : cases) {
    try {
      SshTarget t = ssh_target_for_url(c.url);
      EXPECT_EQ(c.error, "") << c.url;
      EXPECT_EQ(t.host, c.host) << c.url;
      EXPECT_EQ(t.port, c.port) << c.url;
      EXPECT_EQ(t.origin, "127.0.0.1");
      EXPECT_EQ(t.origin_port, 0);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error) << c.url;
    }
  }
}

TEST(ProxyError, DisplayAndDiagnosticForms) {
  struct Case {
    ProxyError error;
    std::string display, diagnostic;
  };
  std::vector<Case> cases = {
      {ProxyError::io("Address already in use"), "Proxy IO error: Address already in use",
       "IO(Address already in use)"},
      {ProxyError::ssh("Connection refused"), "SSH proxy error: Connection refused",
       "Ssh(Connection refused)"},
      {ProxyError::keys("Could not read key"), "SSH proxy key error: Could not read key",
       "SshKeys(Could not read key)"},
      {ProxyError::agent("Could not reach the event loop"),
       "SSH Agent auth error: Could not reach the event loop", "SshAgent(Could not reach the event loop)"},
      {ProxyError::authenticate_fail(), "SSH proxy error: Authenticate failed", "AuthenticateFail"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

}  // namespace
}  // namespace qx::proxy
