#include "query/tokenizer.h"

#include <gtest/gtest.h>

TEST(Tokenizer, Placeholder) { EXPECT_EQ(qx::query::tokenize("SELECT 1", qx::query::Dialect::SQLite).size(), 3u); }
