// The handshake and the exchanges against the test server on 127.0.0.1.

#include "kestrune/client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kestrune/error.h"
#include "kestrune/login.h"
#include "kestrune/testing/server/server.h"
#include "net/tcp.h"
#include "support/timeout.h"

namespace qx::kestrune {
namespace {

using testing::ServerOptions;
using testing::TestServer;

// Runs the client against an in-process TestServer over loopback, with one temporary database per
// test. The helpers wrap coroutines in rt_.block_on, so a test body reads as sequential code. A
// test picks the server's options, opens a client through the fixture, then checks the results or
// the text of the KestruneError thrown. Options and scripted replies replace what the server would
// send, and cuts end its stream early. A scripted reply meant for a query is set after the client
// is open, so that the handshake is over by then.
class KestruneClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests that run at the same time out of each
    // other's database. The name is unique within this fixture.
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrune-client-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "db.sqlite").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<KestruneClient> open(TestServer& server, std::string password = "",
                                       std::uint32_t flags = kOpenReadWrite, std::string path = {}) {
    // An empty path stands for the test's own database, which a default argument could not name
    // because path_ is a member.
    if (path.empty()) path = path_;
    // The lambda captures nothing and takes its strings by value, so they live in the coroutine's
    // frame across every suspension.
    auto task = [](Runtime& rt, std::uint16_t port, std::string password, std::string path,
                   std::uint32_t flags) -> asio::awaitable<std::unique_ptr<KestruneClient>> {
      auto stream = co_await net::tcp_connect("127.0.0.1", port);
      co_return co_await KestruneClient::open(std::move(stream), rt, password, path, flags);
    };
    return rt_.block_on(task(rt_, server.port(), std::move(password), std::move(path), flags));
  }

  // The error text of opening, or "" when it succeeded.
  std::string open_error(TestServer& server, std::string password = "", std::string path = {}) {
    try {
      // The client returned is dropped at once; only whether opening threw matters. Exceptions
      // other than KestruneError pass through and fail the test.
      open(server, std::move(password), kOpenReadWrite, std::move(path));
      return "";
    } catch (const KestruneError& e) {
      return e.what();
    }
  }

  KestruneResultSet query(KestruneClient& c, std::string sql) {
    // The client is taken by reference, which holds because block_on does not return before the
    // coroutine is done with it.
    auto task = [](KestruneClient& c, std::string sql) -> asio::awaitable<KestruneResultSet> {
      co_return co_await c.query(sql);
    };
    return rt_.block_on(task(c, std::move(sql)));
  }
  void execute(KestruneClient& c, std::string sql) {
    auto task = [](KestruneClient& c, std::string sql) -> asio::awaitable<void> { co_await c.execute(sql); };
    rt_.block_on(task(c, std::move(sql)));
  }

  // Passed by reference into each open, so it has to outlive the clients. They are locals of the
  // test bodies and are gone before the fixture's members are destroyed.
  Runtime rt_{2, 2};
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(KestruneClientTest, HandshakeRefusalsAndParameterTexts) {
  struct Case {
    const char* name;
    ServerOptions options;
    std::string password;
    std::string path;  // empty: the test's database
    std::string error;
  };
  // Starts from a server whose password is "pw" and applies one change, so each case differs from
  // a working login only in what it names.
  auto with = [](auto change) {
    ServerOptions o;
    o.password = "pw";
    change(o);
    return o;
  };
  // The costs are chosen so that one check fires at a time. 16 KiB is below 8 × 3 = 24; (4 << 20)
  // + 1 KiB is one past 4 GiB; 1 GiB × 5 passes is 5 GiB although the memory alone is accepted.
  // With 131072 lanes, 8 × lanes is exactly 1 << 20 KiB, so the memory is just large enough and
  // only the lane count is left to refuse.
  const Case cases[] = {
      {"version 1.7 is accepted", with([](auto& o) { o.minor = 7; }), "pw", "", ""},
      {"version 2", with([](auto& o) { o.major = 2; }), "pw", "",
       "Unsupported Version: Version { major: 2, minor: 0 }"},
      {"memory past 32 bits", with([](auto& o) { o.memory_kib = 1ull << 32; }), "pw", "",
       "Invalid Argon2 Params"},
      {"lanes past 32 bits", with([](auto& o) { o.lanes = 1ull << 32; }), "pw", "", "Invalid Argon2 Params"},
      {"memory below 8 × lanes", with([](auto& o) { o.memory_kib = 16, o.lanes = 3; }), "pw", "",
       "Argon2 Error: memory cost is too small"},
      {"no passes", with([](auto& o) { o.passes = 0; }), "pw", "", "Argon2 Error: time cost is too small"},
      {"memory past 4 GiB", with([](auto& o) { o.memory_kib = (4u << 20) + 1; }), "pw", "",
       "Argon2 Error: memory cost is too large"},
      {"memory × passes past 4 GiB", with([](auto& o) { o.memory_kib = 1u << 20, o.passes = 5; }), "pw", "",
       "Argon2 Error: memory × passes is too large"},
      {"131072 lanes", with([](auto& o) { o.memory_kib = 1u << 20, o.lanes = 131072; }), "pw", "",
       "Argon2 Error: too many lanes"},
      {"wrong password", with([](auto&) {}), "wrong", "", "Response: Authentication failed: wrong password"},
      {"bad login status", with([](auto& o) { o.login_reply = Bytes{9}; }), "pw", "", "Unknown Status: 9"},
      {"login refusal not UTF-8", with([](auto& o) {
         // Status 1, a text length of 1, then the first byte of a two-byte UTF-8 sequence: the
         // error is "incomplete", not "invalid".
         o.login_reply = Bytes{1, 1, 0xC3};
       }),
       "pw", "", "UTF-8 Error: incomplete utf-8 byte sequence from index 0"},
      {"file cannot be opened", with([](auto&) {}), "pw", "/nonexistent-dir/x.db",
       "Response: unable to open database file"},
      {"open refused by script", with([](auto& o) {
         // Status 1 and the two-byte text "no", sent although the login before it succeeded.
         o.open_reply = Bytes{1, 2, 'n', 'o'};
       }),
       "pw", "", "Response: no"},
  };
  // Each case gets a fresh server, so no option carries over to the next one.
  for (const auto& c : cases) {
    TestServer server(c.options);
    EXPECT_EQ(open_error(server, c.password, c.path), c.error) << c.name;
  }
}

TEST_F(KestruneClientTest, OpenFlagsFollowReadOnly) {
  TestServer server;
  // The writer goes first: the directory is new, and the read-only client needs the file and table
  // t to exist.
  auto writer = open(server);
  execute(*writer, "CREATE TABLE t(x)");
  auto reader = open(server, "", kOpenReadOnly);
  // Listed in the order of opening. Both words contain 0x8040; the low bits are 6 for
  // kOpenReadWrite and 1 for kOpenReadOnly.
  EXPECT_EQ(server.open_flags(), (std::vector<std::uint32_t>{0x8046, 0x8041}));
  try {
    execute(*reader, "INSERT INTO t VALUES (1)");
    ADD_FAILURE();
  } catch (const KestruneError& e) {
    EXPECT_STREQ(e.what(), "Response: attempt to write a readonly database");
  }
  // A server error reply leaves the client in step.
  EXPECT_TRUE(query(*reader, "SELECT count(*) FROM t").values.size() == 1);
}

TEST_F(KestruneClientTest, EveryValueKindComesBack) {
  TestServer server;
  auto c = open(server);
  execute(*c, "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)");
  // One row covers every kind, with empty and non-empty blobs and texts side by side. The cast
  // gives a text holding the lone byte 0xFF, which must come back unchanged instead of failing as
  // bad UTF-8.
  auto rs = query(
      *c,
      "SELECT NULL AS n, 5 AS pos, -5 AS neg, 1.5 AS r, x'' AS eb, x'00ff' AS b, '' AS et, 'h\xc3\xa9' AS t, "
      "CAST(x'ff' AS TEXT) AS bad");
  ASSERT_EQ(rs.columns.size(), 9u);
  // An expression has no declared type, so the type text is empty.
  EXPECT_EQ(rs.columns[1], (KestruneColumn{"pos", ""}));
  // The comparison also checks which alternative each value holds: an empty blob and an empty
  // string are not equal here.
  std::vector<KestruneValue> expected = {std::monostate{},
                                         std::int64_t{5},
                                         std::int64_t{-5},
                                         1.5,
                                         std::vector<std::uint8_t>{},
                                         std::vector<std::uint8_t>{0x00, 0xFF},
                                         std::string(),
                                         std::string("h\xc3\xa9"),
                                         std::string("\xff")};
  EXPECT_EQ(rs.values, expected);
  // Declared types come from the table's columns, and n was declared without one. The table has no
  // rows, so this also shows that columns arrive when there are no values.
  auto typed = query(*c, "SELECT i, r, s, b, n FROM t");
  std::vector<std::string> types;
  for (const auto& col : typed.columns) types.push_back(col.type);
  EXPECT_EQ(types, (std::vector<std::string>{"INTEGER", "REAL", "TEXT", "BLOB", ""}));
  EXPECT_TRUE(typed.values.empty());
}

// The first recommended Argon2id setting (2 GiB, one pass, four lanes) logs in where the machine has the
// memory.
TEST_F(KestruneClientTest, RecommendedCostLogsIn) {
  // 2 << 20 KiB is the 2 GiB asked for below. GTEST_SKIP returns from the test, so the server is
  // not started.
  if (max_memory_kib() < (2u << 20)) GTEST_SKIP() << "less than 4 GiB of memory";
  ServerOptions options;
  options.password = "pw";
  options.memory_kib = 2u << 20;
  options.passes = 1;
  options.lanes = 4;
  TestServer server(options);
  EXPECT_EQ(open_error(server, "pw"), "");
}

// The hashing cannot be interrupted, but a handshake that is given up no longer waits for it.
TEST_F(KestruneClientTest, AbandonedHandshakeDoesNotWaitForTheHash) {
  ServerOptions options;
  // 512 MiB × 4 passes is 2 GiB of work, under the 4 GiB bound on memory × passes, so that bound
  // does not refuse it before the hash.
  options.memory_kib = 512u << 10;
  options.passes = 4;  // seconds of work
  TestServer server(options);
  auto task = [](Runtime& rt, std::uint16_t port, std::string path) -> asio::awaitable<void> {
    auto stream = co_await net::tcp_connect("127.0.0.1", port);
    co_await KestruneClient::open(std::move(stream), rt, "", path, kOpenReadWrite);
  };
  auto started = std::chrono::steady_clock::now();
  // Only the handshake is under the timeout. The clock is read again while rt_ is still alive, so
  // time spent destroying it is not counted.
  EXPECT_THROW(rt_.block_on(with_timeout(task(rt_, server.port(), path_), std::chrono::milliseconds(100))),
               TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A reply's headers and error text are bounded before they are read: a server cannot grow them without end.
TEST_F(KestruneClientTest, ReplyHeadersAndMessagesAreBounded) {
  auto varint = [](std::uint64_t n) {
    Bytes out;
    put_varint(out, n);
    return out;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Exactly 1 MiB is still accepted for a single text, so this header passes on its own and only
  // the sum of many can be refused.
  Bytes megabyte_name = join({varint(1 << 20), Bytes(1 << 20, 'n'), {0}});  // name of 1 MiB, empty type
  // Status 0 and 100 columns announced, but only 65 headers follow. Their names come to 65 MiB, so
  // the client must refuse by the 65th instead of waiting for the rest.
  Bytes many_large_headers = join({{0}, varint(100)});
  for (int i = 0; i < 65; ++i)
    many_large_headers.insert(many_large_headers.end(), megabyte_name.begin(), megabyte_name.end());
  struct Case {
    const char* name;
    Bytes reply;
    std::string error;
  };
  // Apart from the 64 MiB case, the replies stop right after the oversized number. The client can
  // give the expected error only by judging the count or length before it reads what was
  // announced.
  const Case cases[] = {
      {"columns past SQLite's most", join({{0}, varint(40000)}),
       "IO Error: a result of 40000 columns has more than the 32767 accepted"},
      {"a header past 1 MiB", join({{0}, {1}, varint((1 << 20) + 1)}),
       "IO Error: a text or blob of 1048577 bytes is larger than the 1 MiB accepted"},
      {"headers past 64 MiB together", many_large_headers,
       "IO Error: the column headers are larger than the 64 MiB accepted"},
      {"an error text past 1 MiB", join({{1}, varint(2 << 20)}),
       "IO Error: a text or blob of 2097152 bytes is larger than the 1 MiB accepted"},
  };
  for (const auto& c : cases) {
    TestServer server;
    auto client = open(server);
    // Set once the handshake is over, so the query's request is the one that takes these bytes.
    server.script_reply(c.reply);
    try {
      query(*client, "SELECT 1");
      ADD_FAILURE() << c.name;
    } catch (const KestruneError& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
      EXPECT_EQ(e.io_kind(), IoKind::TooLarge) << c.name;
    }
  }
}

// Wherever the server's stream ends, the client reports a lost connection: never a hang, a crash or a
// wrong result.
TEST_F(KestruneClientTest, StreamCutAtAnyByte) {
  // 23 bytes. The 3 stands for the memory, passes and lanes varints, one byte each with the
  // defaults 8, 1 and 1; a default above 127 would need a longer varint and a larger sum here. The
  // last two are the login and open replies.
  const std::size_t handshake_bytes = 2 + 16 + 3 + 1 + 1;
  // 12 bytes: status, column count, the name "x" with its length and an empty type, value count,
  // the text's tag, length and two bytes, rows affected, duration. A duration needing more than
  // one byte only lengthens the reply, so every cut tried still falls inside it.
  const std::size_t reply_bytes = 1 + 1 + (1 + 1 + 1) + 1 + (1 + 1 + 2) + 1 + 1;  // SELECT 'ab' AS x
  // Cuts run from 0 to 34. At 23 the handshake completes and the query gets no byte at all; 35 is
  // left out because the whole reply could then arrive.
  for (std::size_t cut = 0; cut < handshake_bytes + reply_bytes; ++cut) {
    ServerOptions options;
    options.cut_after = cut;
    TestServer server(options);
    try {
      auto c = open(server);
      // Opening may succeed only when every handshake byte was sent; at a cut of 22, for example,
      // open must throw.
      ASSERT_GE(cut, handshake_bytes);
      query(*c, "SELECT 'ab' AS x");
      ADD_FAILURE() << "no failure with a cut after " << cut;
    } catch (const KestruneError& e) {
      EXPECT_TRUE(e.connection_lost()) << cut << ": " << e.what();
      EXPECT_EQ(e.io_kind(), IoKind::UnexpectedEof) << cut;
    }
  }
}

TEST_F(KestruneClientTest, OutOfStepClientRefusesFurtherRequests) {
  TestServer server;
  auto c = open(server);
  // Status 0, one column "x" with an empty type, one value, then tag 9. The length of such a value
  // is unknown, so the client cannot tell where the next reply would start.
  server.script_reply({0, 1, 1, 'x', 0, 1, 9});  // a value tag the protocol does not know
  try {
    query(*c, "SELECT 1");
    ADD_FAILURE();
  } catch (const KestruneError& e) {
    EXPECT_STREQ(e.what(), "Unknown Value: 9");
    EXPECT_FALSE(c->in_step());
  }
  // The client refuses this one itself, and reports it as a lost connection so that callers treat
  // it like any other dead one.
  try {
    query(*c, "SELECT 1");
    ADD_FAILURE();
  } catch (const KestruneError& e) {
    EXPECT_TRUE(e.connection_lost());
  }
  // Only the first request reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace qx::kestrune
