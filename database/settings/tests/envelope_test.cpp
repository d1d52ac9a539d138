/*
 * Checks that a SQLite connection config read from JSON is written back unchanged.
 */
#include <gtest/gtest.h>

#include "database/settings/read.h"
#include "database/settings/write.h"

namespace qx::settings {
namespace {

TEST(Envelope, SqliteExampleRoundTrips) {
  const std::string text = R"({"type":"SQLite","options":{"path":"a.db","readonly":false,"initial":null}})";
  ConnectionConfig c = read_connection_config_json(text);
  EXPECT_EQ(c.kind(), ConnectionKind::SQLite);
  // This compares text, so key order and the explicit null count too.
  EXPECT_EQ(to_json(c), text);
}

}  // namespace
}  // namespace qx::settings
