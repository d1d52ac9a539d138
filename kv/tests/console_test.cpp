#include "kv/redis/console.h"

#include <gtest/gtest.h>

#include "support/shell_words.h"

namespace qx::kv::redis {
namespace {

using std::chrono::milliseconds;

// Each blocking command's own time-out, where the server reads it and in its unit: what the console allows on
// top of the usual allowance, 0 waiting for ever.
TEST(RedisConsole, ABlockingCommandsTimeOutIsReadAsTheServerReadsIt) {
  const std::optional<milliseconds> kNone, kForEver = milliseconds(0);
  const std::pair<const char*, std::optional<milliseconds>> cases[] = {
      {"GET q", kNone},
      {"XREAD COUNT 5 STREAMS s 0", kNone},
      // Seconds, the last word or the first argument; fractions rounded up to the millisecond.
      {"BLPOP a b 2", milliseconds(2000)},
      {"brpop a 0.5", milliseconds(500)},
      {"BZPOPMIN z 0.0001", milliseconds(1)},
      {"BZPOPMAX z 1e1", milliseconds(10'000)},
      {"BLMOVE a b LEFT RIGHT 1.5", milliseconds(1500)},
      {"BLMPOP 2.5 2 a b LEFT", milliseconds(2500)},
      {"BLPOP q +3", milliseconds(3000)},
      {"BLPOP q 0x10", milliseconds(16'000)},
      {"BRPOPLPUSH a b 0", kForEver},
      {"BZMPOP 0 1 z MIN", kForEver},
      {"BLPOP q 0.0", kForEver},
      {"BLPOP q -0.0001", kForEver},  // rounded up to 0
      {"BLPOP q 1e9", milliseconds(std::chrono::hours(24 * 365))},
      // Refused by the server at once: no wait of its own.
      {"BLPOP q -1", kNone},
      {"BLPOP q soon", kNone},
      {"BLPOP q nan", kNone},
      {"BLPOP q 1e300", kNone},
      {"BLPOP q", kNone},
      // Whole milliseconds.
      {"XREAD COUNT 2 BLOCK 250 STREAMS s $", milliseconds(250)},
      {"xread block 0 streams s $", kForEver},
      {"XREAD BLOCK 1.5 STREAMS s $", kNone},
      {"XREAD BLOCK 007 STREAMS s $", kNone},
      {"XREAD STREAMS block 0", kNone},  // a stream called "block"
      {"XREADGROUP GROUP block c BLOCK 1500 STREAMS s >", milliseconds(1500)},
      {"XREADGROUP GROUP g block STREAMS s >", kNone},
      {"WAIT 1 700", milliseconds(700)},
      {"WAIT 1 0", kForEver},
      {"WAITAOF 1 0 900", milliseconds(900)},
      {"WAITAOF 1 0 0", kForEver},
  };
  for (const auto& [line, wait] : cases) {
    EXPECT_EQ(blocking_wait(*split_shell_words(line)), wait) << line;
  }
}

// What runs on a connection of its own: XREAD and XREADGROUP only when their BLOCK option is given, read as
// their time-out is read.
TEST(RedisConsole, WhatRunsOnAConnectionOfItsOwn) {
  const std::pair<const char*, bool> cases[] = {
      {"GET q", false},
      {"multi", true},
      {"BLPOP q 1", true},
      {"WAIT 0 0", true},
      {"CLIENT SETNAME x", true},
      {"client tracking on", true},
      {"CLIENT GETNAME", false},
      {"XREAD BLOCK 10 STREAMS s $", true},
      {"XREAD COUNT 1 STREAMS block 0", false},  // a stream called "block"
      {"XREADGROUP GROUP g block STREAMS s >", false},
      {"XREADGROUP GROUP block c BLOCK 5 STREAMS s >", true},
      {"XRANGE s - + COUNT 1", false},
  };
  for (const auto& [line, own] : cases)
    EXPECT_EQ(needs_own_connection(*split_shell_words(line)), own) << line;
}

}  // namespace
}  // namespace qx::kv::redis
