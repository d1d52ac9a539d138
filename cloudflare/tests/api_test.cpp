// The Cloudflare clients' shared origin choice and error envelope.
#include "cloudflare/api.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "json/error.h"

namespace qx::cloudflare {
namespace {

struct EnvelopeCase {
  std::uint16_t status;
  const char* body;
  const char* text;  // nullptr: the body is refused
};

// The accepted bodies cover two errors of which the last counts, an empty list, members out of
// order with an unknown one between the braces, and an entry given as an array in declared order.
// The refused ones include a code one above the i32 maximum and a fraction.
TEST(CloudflareEnvelope, LastErrorOrRefusal) {
  const EnvelopeCase cases[] = {
      {400, R"({"errors":[{"code":1,"message":"a"},{"code":7500,"message":"b"}]})",
       "HTTP Status: 400 Bad Request, Code: 7500, Message: b"},
      {403, R"({"success":false,"errors":[],"messages":[]})", "HTTP Status: 403 Forbidden"},
      {404, R"({"errors":[{"message":"m","code":-2147483648,"extra":[1]}]})",
       "HTTP Status: 404 Not Found, Code: -2147483648, Message: m"},
      {429, R"({"errors":[[10000,"as an array"]]})",
       "HTTP Status: 429 Too Many Requests, Code: 10000, Message: as an array"},
      {500, "<html>", nullptr},
      {500, R"({"success":false})", nullptr},
      {500, R"({"errors":[{"code":2147483648,"message":"m"}]})", nullptr},
      {500, R"({"errors":[{"code":1.5,"message":"m"}]})", nullptr},
      {500, R"({"errors":[{"code":1}]})", nullptr},
      {500, R"({"errors":[]} trailing)", nullptr},
  };
  for (const auto& c : cases) {
    if (!c.text) {
      // The status plays no part in these rows, since read_errors throws before any text is built.
      EXPECT_THROW(read_errors(c.body), json::Error) << c.body;
      continue;
    }
    EXPECT_EQ(status_and_last_error(c.status, read_errors(c.body)), c.text) << c.body;
  }
}

TEST(CloudflareEnvelope, RefusalsNameWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"success":false})", "missing field `errors`"},
      {R"({"errors":[{"code":2147483648,"message":"m"}]})", "expected i32"},
      {R"({"errors":[{"code":1}]})", "missing field `message`"},
  };
  for (const auto& [body, part] : cases) {
    try {
      read_errors(body);
      // Reached only when read_errors accepts the body. It does not end the test, so the remaining
      // cases still run.
      ADD_FAILURE() << body;
    } catch (const json::Error& e) {
      // Looks for a part of the message, so the wording around it may change freely.
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  }
}

// The steps share one process-wide variable and build on each other, so their order matters; it is
// cleared at both ends to keep outside values out and leave none behind.
TEST(CloudflareOrigin, ConfiguredThenVariableThenPublic) {
  ::unsetenv(kOriginVariable);
  EXPECT_EQ(api_origin(), kApiOrigin);
  EXPECT_EQ(api_origin(std::nullopt, "https://other.example"), "https://other.example");
  ::setenv(kOriginVariable, "", 1);
  // An empty variable counts as unset.
  EXPECT_EQ(api_origin(), kApiOrigin);
  ::setenv(kOriginVariable, "http://127.0.0.1:9", 1);
  EXPECT_EQ(api_origin(), "http://127.0.0.1:9");
  EXPECT_EQ(api_origin(std::nullopt, "https://other.example"), "http://127.0.0.1:9");
  // The variable is still set here, which is what proves that the connection's own origin beats
  // it.
  EXPECT_EQ(api_origin(std::string("http://own:1")), "http://own:1");
  ::unsetenv(kOriginVariable);
}

}  // namespace
}  // namespace qx::cloudflare
