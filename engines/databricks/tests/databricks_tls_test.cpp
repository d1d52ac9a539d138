// allow_invalid_certs lets any certificate chain through, but never one that names another host.

#include <gtest/gtest.h>

#include "engines/databricks/databricks_client.h"
#include "engines/databricks/testing/fake_warehouse.h"
#include "net/testing/cert_factory.h"

namespace qx::engines {
namespace {

// Starts a warehouse with the given certificate and reports whether the client gets a session. A
// refusal must be of kind Http and must come before the fake has recorded a call, so the token is
// not sent to a host that failed the check.
bool connects(const net::testing::PemPair& pem, bool allow_invalid_certs) {
  Runtime rt{2, 2};
  tcli::testing::FakeWarehouse fake(pem);
  settings::DatabricksConfig c;
  c.protocol = settings::HttpProtocol::Https;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(fake.port());
  c.http_path = "/sql";
  c.auth.value = settings::DatabricksAuth::Token{"dapi"};
  c.allow_invalid_certs = allow_invalid_certs;
  try {
    rt.block_on(databricks_connect(rt, c));
    return true;
  } catch (const DatabricksError& e) {
    EXPECT_EQ(e.kind(), DatabricksErrorKind::Http) << e.what();
    EXPECT_TRUE(fake.calls().empty());
    return false;
  }
}

// Both certificates are self-signed, so neither passes the chain check. That leaves the name as
// the only difference when the check is off, and the chain as the only reason for refusal in the
// last case.
TEST(DatabricksTls, OnlyTheChainCheckCanBeSwitchedOff) {
  const auto naming_us = net::testing::self_signed("127.0.0.1", {"IP:127.0.0.1"});
  const auto naming_another = net::testing::self_signed("other.example", {"DNS:other.example"});
  EXPECT_TRUE(connects(naming_us, true));
  EXPECT_FALSE(connects(naming_another, true));
  EXPECT_FALSE(connects(naming_us, false));
}

}  // namespace
}  // namespace qx::engines
