// Properties of the random values over many draws: ranges and their ends, formats that the engines read
// back, and the rules of the e-mail, date, address and UUID generators.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "testdata/random.h"
#include "testdata/statement.h"
#include "testdata/values.h"

namespace qx::testdata {
namespace {

constexpr int kDraws = 10000;

// One column with one alternative, so append_insert_row makes no pick and the text is the value's
// literal alone, in the Standard quote style.
std::string draw(const InsertValue& v) {
  return generate_insert_row({{v}});
}

// Uses EXPECT because ASSERT returns without a value, which does not compile in a function that
// returns a string.
std::string unquoted(const std::string& s) {
  EXPECT_TRUE(s.size() >= 2 && s.front() == '\'' && s.back() == '\'') << s;
  return s.substr(1, s.size() - 2);
}

// Sampled sets are compared with the full set of possible values, so a value outside the range and
// an end that is never reached both fail.
TEST(Generators, UniformDrawsReachBothEnds) {
  std::set<std::uint64_t> small;
  for (int i = 0; i < kDraws; ++i) small.insert(random_up_to(3));
  EXPECT_EQ(small, (std::set<std::uint64_t>{0, 1, 2, 3}));

  std::set<std::string> ints;
  for (int i = 0; i < kDraws; ++i) ints.insert(draw(RandomInteger{-2, 2}));
  EXPECT_EQ(ints, (std::set<std::string>{"-1", "-2", "0", "1", "2"}));

  // Ranges of two values at the very ends of int64 exercise the unsigned arithmetic in
  // draw_between, where signed arithmetic could overflow. With 200 draws, the chance of missing
  // one of two equally likely values is about 2^-199.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::set<std::string> low, high;
  for (int i = 0; i < 200; ++i) {
    low.insert(draw(RandomInteger{kMin, kMin + 1}));
    high.insert(draw(RandomInteger{kMax - 1, kMax}));
  }
  EXPECT_EQ(low, (std::set<std::string>{"-9223372036854775808", "-9223372036854775807"}));
  EXPECT_EQ(high, (std::set<std::string>{"9223372036854775806", "9223372036854775807"}));

  // The whole range: both signs, and the top bits vary.
  int negative = 0, huge = 0;
  // The span is UINT64_MAX here, so random_up_to returns the raw draw. About half the values are
  // negative, and about half lie in the outer quarters that `huge` counts, so roughly 5000 of each
  // are expected against a threshold of 3333.
  for (int i = 0; i < kDraws; ++i) {
    auto v = std::stoll(draw(RandomInteger{kMin, kMax}));
    negative += v < 0;
    huge += v > kMax / 2 || v < kMin / 2;
  }
  EXPECT_GT(negative, kDraws / 3);
  EXPECT_GT(huge, kDraws / 3);

  std::set<std::string> picks, booleans;
  for (int i = 0; i < 200; ++i) {
    // One column with two alternatives, unlike draw(): this is the case where append_insert_row
    // has to pick.
    picks.insert(generate_insert_row({{Null{}, Default{}}}));
    booleans.insert(draw(RandomBoolean{}));
  }
  EXPECT_EQ(picks, (std::set<std::string>{"DEFAULT", "NULL"}));
  EXPECT_EQ(booleans, (std::set<std::string>{"FALSE", "TRUE"}));
}

TEST(Generators, FloatsPrintShortestFixedAndStayInRange) {
  // The three ranges cover a change of sign, values near 1e-30 and values near 1e30; at the last
  // two, a general format would switch to an exponent.
  for (auto [min, max] : {std::pair{-1.5f, 2.25f}, std::pair{1e-30f, 2e-30f}, std::pair{1e30f, 3e30f}}) {
    for (int i = 0; i < kDraws; ++i) {
      auto text = draw(RandomFloat{min, max});
      ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
      float back = 0;
      // from_chars must consume the whole text, so trailing characters fail as well as an
      // unreadable number.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
      ASSERT_GE(back, min) << text;
      ASSERT_LE(back, max) << text;
      char shortest[64];
      // Printing the value read back must give the same text again, which proves that no digit is
      // superfluous and none is missing.
      auto [e2, ec2] = std::to_chars(shortest, shortest + 64, back, std::chars_format::fixed);
      ASSERT_EQ(std::string(shortest, e2), text);
    }
  }
}

TEST(Generators, TextHasItsLengthsAndAlphabet) {
  std::set<std::size_t> lengths;
  for (int i = 0; i < kDraws; ++i) {
    auto text = unquoted(draw(RandomText{2, 5}));
    lengths.insert(text.size());
    ASSERT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c));
    })) << text;
  }
  EXPECT_EQ(lengths, (std::set<std::size_t>{2, 3, 4, 5}));
  std::set<char> seen;
  // 20,000 characters over 62 symbols give about 322 of each, so a missing symbol means that the
  // alphabet or the draw is wrong, not bad luck.
  for (char c : unquoted(draw(RandomText{20000, 20000}))) seen.insert(c);
  EXPECT_EQ(seen.size(), 62u);
}

TEST(Generators, EmailsFollowTheirAlphabetsAndLengths) {
  std::set<std::string> tlds(kTopLevelNames, kTopLevelNames + kTopLevelNameCount);
  // A set drops the repeat, so its size is one less than the table's 279 entries.
  EXPECT_EQ(tlds.size(), 278u);  // "io" stands twice
  std::set<std::size_t> local_lengths, domain_lengths;
  const std::regex shape("([0-9a-z]+)@([a-z]+)\\.([a-z]+)");
  for (int i = 0; i < kDraws; ++i) {
    auto email = unquoted(draw(RandomEmail{}));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(email, m, shape)) << email;
    std::string local = m[1], domain = m[2];
    local_lengths.insert(local.size());
    domain_lengths.insert(domain.size());
    std::map<char, int> counts;
    for (char c : local) ++counts[c];
    // The local alphabet holds each digit once and each letter twice, and drawing is without
    // replacement, so these counts are hard limits and not just likely ones.
    for (auto [c, n] : counts) ASSERT_LE(n, std::isdigit(static_cast<unsigned char>(c)) ? 1 : 2) << email;
    // The domain alphabet holds each letter once, so the set of its letters must be as large as
    // the name itself.
    ASSERT_EQ(std::set<char>(domain.begin(), domain.end()).size(), domain.size()) << email;
    ASSERT_TRUE(tlds.count(m[3])) << email;
  }
  // Local parts run from 8 to 16 characters, which makes 9 lengths; domain names run from 1 to 8,
  // which makes 8.
  EXPECT_EQ(*local_lengths.begin(), 8u);
  EXPECT_EQ(*local_lengths.rbegin(), 16u);
  EXPECT_EQ(local_lengths.size(), 9u);
  EXPECT_EQ(domain_lengths.size(), 8u);
  EXPECT_EQ(*domain_lengths.rbegin(), 8u);
}

// A UNIQUE column takes the default e-mails of a large insert: no address comes twice in 200,000 draws.
TEST(Generators, EmailsAreUniqueEnoughForALargeInsert) {
  std::set<std::string> seen;
  // insert() reports false for a repeat, so the test stops at the first one and prints how many
  // draws came before it.
  for (int i = 0; i < 200'000; ++i)
    ASSERT_TRUE(seen.insert(draw(RandomEmail{})).second) << "drawn twice after " << i;
}

// A column's scale: numeric(8,2) gets exactly two decimals, and a value that rounds to zero carries no sign.
TEST(Generators, FloatsWithDecimalsKeepTheColumnsScale) {
  const std::regex two("-?[0-9]+\\.[0-9]{2}");
  for (int i = 0; i < kDraws; ++i) {
    RandomFloat f{-1000, 1000, 2u};
    const auto text = draw(f);
    ASSERT_TRUE(std::regex_match(text, two)) << text;
    ASSERT_LE(std::abs(std::stod(text)), 1000.0) << text;
  }
  // Equal bounds make the float draw fixed, so exact text can be expected: -0.001 rounds to
  // "-0.00" and loses its sign, and zero decimals leave no trailing point.
  EXPECT_EQ(draw(RandomFloat{-0.001f, -0.001f, 2u}), "0.00");
  EXPECT_EQ(draw(RandomFloat{7, 7, 0u}), "7");
}

TEST(Generators, DatesKeepTheCalendar) {
  const std::regex date("(\\d{4})-(\\d{2})-(\\d{2})");
  // 2000-02-29 comes about once in 70,000 draws; 1900-02-29 and 2100-02-29 as often, were they drawn.
  int leap_day_2000 = 0, wrong_leap_days = 0;
  const InsertValue date_value = RandomDate{};
  std::string quoted;
  // One date has a chance of 1 in 201 * 12 * 29 = 69,948, so about 21 hits are expected in
  // 1,500,000 draws, and missing all of them is very unlikely.
  for (int i = 0; i < 1'500'000; ++i) {
    quoted.clear();
    // Calls append_value on a reused string, which spares this long loop the vectors that draw()
    // builds each time.
    append_value(quoted, date_value, QuoteStyle::Standard);
    const std::string d = quoted.substr(1, 10);
    if (d.compare(4, 6, "-02-29") == 0) {
      leap_day_2000 += d.starts_with("2000");
      wrong_leap_days += d.starts_with("1900") || d.starts_with("2100");
    }
    // The regex is slow, so only the first kDraws dates get the full check; the leap day count
    // above runs on every draw.
    if (i < kDraws) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(d, m, date)) << d;
      int y = std::stoi(m[1]), mo = std::stoi(m[2]), day = std::stoi(m[3]);
      ASSERT_TRUE(y >= 1900 && y <= 2100 && mo >= 1 && mo <= 12 && day >= 1 && day <= 31) << d;
      ASSERT_FALSE((mo == 4 || mo == 6 || mo == 9 || mo == 11) && day == 31) << d;
      ASSERT_FALSE(mo == 2 && day > 29) << d;
    }
  }
  EXPECT_GT(leap_day_2000, 0);
  EXPECT_EQ(wrong_leap_days, 0);

  for (int i = 0; i < kDraws; ++i) {
    auto t = unquoted(draw(RandomTime{}));
    ASSERT_TRUE(std::regex_match(t, std::regex("([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d"))) << t;
    auto dt = unquoted(draw(RandomDatetime{}));
    ASSERT_TRUE(std::regex_match(dt, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"))) << dt;
  }
  for (bool ms : {false, true}) {
    for (int i = 0; i < kDraws; ++i) {
      auto v = std::stoull(draw(RandomUnixTimestamp{ms}));
      // The end itself is allowed, because random_up_to includes its bound.
      ASSERT_LE(v, ms ? 4102444800000ull : 4102444800ull);
    }
  }
}

TEST(Generators, AddressesReadBackAndUuidsCarryTheirBits) {
  int v4 = 0, v6 = 0;
  for (auto kind : {IpAddressKind::V4, IpAddressKind::V6, IpAddressKind::Either}) {
    for (int i = 0; i < kDraws; ++i) {
      auto text = unquoted(draw(RandomIpAddress{kind}));
      const bool is6 = text.find(':') != std::string::npos;
      // For Either the right side reduces to is6, so both families are accepted here; the two
      // counters then check that each of them turns up often enough.
      ASSERT_EQ(is6, kind == IpAddressKind::V6 || (kind == IpAddressKind::Either && is6)) << text;
      if (kind == IpAddressKind::Either) (is6 ? v6 : v4)++;
      unsigned char bytes[16];
      // Parsing and printing again must return the same text, which shows that the literal is in
      // the form inet_ntop writes.
      ASSERT_EQ(inet_pton(is6 ? AF_INET6 : AF_INET, text.c_str(), bytes), 1) << text;
      char again[INET6_ADDRSTRLEN];
      inet_ntop(is6 ? AF_INET6 : AF_INET, bytes, again, sizeof again);
      ASSERT_EQ(text, again);
      ASSERT_EQ(text.find_first_of("ABCDEF"), std::string::npos) << text;
    }
  }
  EXPECT_GT(v4, kDraws / 3);
  EXPECT_GT(v6, kDraws / 3);

  std::set<std::string> uuids;
  // The third group must start with 4 for the version and the fourth with 8, 9, a or b, the digits
  // left by the two fixed variant bits.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < kDraws; ++i) {
    auto u = unquoted(draw(RandomUuid{}));
    ASSERT_TRUE(std::regex_match(u, shape)) << u;
    uuids.insert(u);
  }
  EXPECT_EQ(uuids.size(), static_cast<std::size_t>(kDraws));
}

}  // namespace
}  // namespace qx::testdata
