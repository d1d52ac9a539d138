// SQLCipher, DuckDB and libSQL and Turso files through the driver libraries this build made, fetched from
// its origin tree into a folder of the test's own, on files made here.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/drivers/connection.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "result/encode.h"
#include "result/error.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// `initial` is SQL that runs as part of connecting: the tests use it to make tables, and an error
// in it fails the connect.
ConnectionConfig sqlcipher(const std::string& path, const std::string& key, bool readonly = false,
                           std::optional<std::string> initial = {}) {
  return ConnectionConfig::make<ConnectionKind::SQLCipher>({path, readonly, key, std::move(initial)});
}

ConnectionConfig duckdb(const std::string& path, bool readonly = false,
                        std::optional<std::string> initial = {}) {
  return ConnectionConfig::make<ConnectionKind::DuckDB>({path, readonly, std::move(initial)});
}

// libSQL and Turso files share the connection kind Turso; which driver opens the file is decided
// by the alternative put into `database`.
ConnectionConfig libsql(const std::string& path, bool readonly = false,
                        std::optional<std::string> initial = {}) {
  settings::TursoConfig record;
  record.database.value = settings::TursoDatabaseConfig::LibSQL{path};
  record.readonly = readonly;
  record.initial = std::move(initial);
  return ConnectionConfig::make<ConnectionKind::Turso>(std::move(record));
}

ConnectionConfig turso(const std::string& path, bool readonly = false,
                       std::optional<settings::TursoEncryptionConfig> encryption = {}) {
  settings::TursoConfig record;
  record.database.value = settings::TursoDatabaseConfig::Turso{path, std::move(encryption)};
  record.readonly = readonly;
  return ConnectionConfig::make<ConnectionKind::Turso>(std::move(record));
}

// Each test gets a fresh folder for driver libraries and another for database files, so neither a
// library nor a file is left over from an earlier test.
class DriverEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = drivers::default_loader_settings();
    // The other settings stay at their defaults. The change is global to the process, which is why
    // TearDown takes it back.
    settings.folder = drivers_folder.path() / "drivers";
    set_driver_loader_settings(std::move(settings));
  }
  void TearDown() override { set_driver_loader_settings(std::nullopt); }

  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    return testing::error_text(rt, std::move(task));
  }
  RowList select(const DatabaseConnection& c, const std::string& sql) {
    return rt.block_on(database_select(c, sql));
  }

  // The replies, encoded as the driver's rows are read, hold what the row model holds (the duration, the
  // last four bytes, aside).
  void expect_replies_match_the_model(const DatabaseConnection& c, const std::string& sql) {
    // The SQL runs three times, once for the model and once for each reply, so a text passed here
    // must give the same answer when repeated.
    QueryResult model = rt.block_on(database_query(c, sql));
    const Bytes reply = rt.block_on(database_query_reply(c, sql)).to_vector();
    model.duration = 0;
    const Bytes want = encode_query_document(model).to_vector();
    ASSERT_EQ(reply.size(), want.size()) << sql;
    EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 4, want.begin())) << sql;
    EXPECT_EQ(rt.block_on(database_select_reply(c, sql)), encode_select_document(model.rows)) << sql;
  }

  Runtime rt{2, 4};
  test_support::TempFolder drivers_folder{"qx-drivers"};
  test_support::TempFolder dir;
};

TEST_F(DriverEngines, SqlCipherKeysReadOnlyInitialAndVersion) {
  const std::string path = dir.file("secret.db");
  const std::string key = "correct horse battery staple";
  auto c = rt.block_on(database_connect(
      rt, sqlcipher(path, key, false,
                    "CREATE TABLE t (id INTEGER, name TEXT, b BLOB, f REAL); "
                    "INSERT INTO t VALUES (1, 'one', x'00ff', 1.5), (2, NULL, NULL, NULL)")));
  EXPECT_TRUE(c.holds<SqlCipherConnection>());
  const QueryResult r = rt.block_on(database_query(c, "SELECT * FROM t ORDER BY id"));
  EXPECT_EQ(r.columns,
            (std::vector<Column>{{"id", "INTEGER"}, {"name", "TEXT"}, {"b", "BLOB"}, {"f", "REAL"}}));
  // The second row checks that NULL comes back as an empty value in the text, blob and real
  // columns alike.
  EXPECT_EQ(r.rows, (RowList{{std::int64_t{1}, std::string("one"), SqlBytes{0, 255}, 1.5},
                             {std::int64_t{2}, SqlValue(), SqlValue(), SqlValue()}}));
  EXPECT_EQ(
      error_of(database_transaction(c, {"INSERT INTO t (id) VALUES (3)", "INSERT INTO missing VALUES (1)"})),
      "no such table: missing");
  EXPECT_EQ(select(c, "SELECT count(*) FROM t"), (RowList{{std::int64_t{2}}}));  // rolled back whole
  // Replaces the connection by an empty one, which lets go of the SQLCipher file before its raw
  // bytes are read.
  c = DatabaseConnection(std::shared_ptr<SqliteConnection>());

  std::ifstream file(path, std::ios::binary);
  std::string head(16, '\0');
  file.read(head.data(), 16);
  // A plain SQLite file starts with these 16 bytes, the last of them a NUL. The explicit length
  // keeps that NUL in the string; without it the constant would be 15 long and differ from any
  // head.
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));  // the file is encrypted

  // A wrong key cannot be told from a file that is no database, since the decrypted header makes
  // no sense either way. The next check keeps the key itself out of the text.
  const std::string wrong = error_of(database_connect(rt, sqlcipher(path, "wrong key")));
  EXPECT_EQ(wrong, "file is not a database");
  EXPECT_EQ(wrong.find("wrong key"), std::string::npos);

  auto ro = rt.block_on(database_connect(rt, sqlcipher(path, key, true)));
  EXPECT_EQ(error_of(database_execute(ro, "DELETE FROM t")),
            "Error: The current connection is 'Read-only' mode");
  ro.set_readonly(false);  // past the core's text check, the file itself refuses
  EXPECT_EQ(error_of(database_execute(ro, "DELETE FROM t")), "attempt to write a readonly database");
  // The key is right here and the file opens; the initial SQL is what fails, and its error becomes
  // that of the connect.
  EXPECT_EQ(error_of(database_connect(rt, sqlcipher(path, key, false, "SELECT * FROM missing"))),
            "no such table: missing");

  const auto version = rt.block_on(database_test(rt, sqlcipher(path, key)));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("SQLite: 3.")) << *version;
  EXPECT_NE(version->find("\nSQLCipher: 4."), std::string::npos) << *version;
}

// Files of SQLCipher 3 (Debian's sqlcipher shell makes them) open with their key too.
TEST_F(DriverEngines, SqlCipherReadsVersionThreeFiles) {
  const std::string path = dir.file("v3.db");
  const std::string make =
      "sqlcipher '" + path + "' \"PRAGMA key = 'old key'; CREATE TABLE t (a); INSERT INTO t VALUES (42);\"";
  // Needs the `sqlcipher` shell on the path of the test machine. It is an ASSERT because
  // everything below reads the file this command makes.
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto c = rt.block_on(database_connect(rt, sqlcipher(path, "old key")));
  EXPECT_EQ(select(c, "SELECT a FROM t"), (RowList{{std::int64_t{42}}}));
  EXPECT_EQ(error_of(database_connect(rt, sqlcipher(path, "other key"))), "file is not a database");
}

// One column for each kind of value, then types that come back as text, in the order the expected
// row lists them; columns 4 and 14 are also looked up by position. Negative numbers stand in
// parentheses because the cast binds tighter than the minus. The unsigned 64-bit value lies above
// the signed maximum of 9223372036854775807, so reading it as signed would show.
constexpr const char* kEveryDuckDbTag =
    "SELECT NULL AS n, true AS b, (-2)::TINYINT AS i8, (-300)::SMALLINT AS i16, (-70000)::INTEGER AS i32, "
    "(-5000000000)::BIGINT AS i64, 200::UTINYINT AS u8, 60000::USMALLINT AS u16, 4000000000::UINTEGER AS "
    "u32, "
    "18000000000000000000::UBIGINT AS u64, 1.5::FLOAT AS f32, 2.25::DOUBLE AS f64, 'héllo' AS s, "
    "'\\x00\\xFF'::BLOB AS bl, 12.50::DECIMAL(10,2) AS d, DATE '2024-01-02' AS dt, "
    "170141183460469231731687303715884105727::HUGEINT AS h, [1, 2] AS l, {'a': 1} AS st";

TEST_F(DriverEngines, DuckDbValuesOfEveryTagAndTheRestAsText) {
  auto c = rt.block_on(database_connect(rt, duckdb(dir.file("a.duckdb"))));
  EXPECT_TRUE(c.holds<DuckDbConnection>());
  const QueryResult r = rt.block_on(database_query(c, kEveryDuckDbTag));
  const Row want = {SqlValue(),
                    true,
                    std::int8_t{-2},
                    std::int16_t{-300},
                    std::int32_t{-70000},
                    std::int64_t{-5000000000LL},
                    std::uint8_t{200},
                    std::uint16_t{60000},
                    std::uint32_t{4000000000u},
                    std::uint64_t{18000000000000000000ull},
                    1.5f,
                    2.25,
                    std::string("héllo"),
                    SqlBytes{0, 255},
                    std::string("12.50"),
                    std::string("2024-01-02"),
                    std::string("170141183460469231731687303715884105727"),
                    std::string("[1, 2]"),
                    std::string("{'a': 1}")};
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], want);
  EXPECT_EQ(r.columns[4], (Column{"i32", "INTEGER"}));
  // The type name comes without width and scale: DECIMAL(10,2) is reported as DECIMAL.
  EXPECT_EQ(r.columns[14], (Column{"d", "DECIMAL"}));
  EXPECT_EQ(rt.block_on(database_test(rt, duckdb(dir.file("b.duckdb"))))->substr(0, 18),
            "DuckDB version: v1");
}

// Decimals of every stored width are made text from the stored integer: as the engine's own cast does.
TEST_F(DriverEngines, DuckDbDecimalsReadAsTheEngineWritesThem) {
  auto c = rt.block_on(database_connect(rt, duckdb(dir.file("d.duckdb"))));
  // The widths 4, 9, 18 and 38 are the largest that DuckDB stores in 16, 32, 64 and 128 bits.
  // Small negatives test the sign and the zeros: -0.5 is stored as -5 with scale 1 and -0.001 as
  // -1 with scale 3, so the sign cannot be taken from a whole part of 0. Scale 0 must give no
  // decimal point.
  const RowList rows = select(
      c,
      "SELECT a, a::VARCHAR, b, b::VARCHAR, e, e::VARCHAR, h, h::VARCHAR, z, z::VARCHAR FROM ("
      "SELECT (-0.5)::DECIMAL(4,1) a, 123456.789::DECIMAL(9,3) b, (-12345678901234.5678)::DECIMAL(18,4) e, "
      "(-1234567890123456789012345.0123456789)::DECIMAL(38,10) h, 42::DECIMAL(18,0) z UNION ALL "
      "SELECT 0.2, -0.001, 0.0001, 99999999999999999999999999.9999999999, -7 UNION ALL "
      "SELECT NULL, NULL, NULL, NULL, NULL)");
  ASSERT_EQ(rows.size(), 3u);
  for (const Row& row : rows) {
    // Even positions hold the decimals and the odd ones after them the engine's own text. In the
    // third row both are null and compare equal.
    for (std::size_t i = 0; i < row.size(); i += 2) EXPECT_EQ(row[i], row[i + 1]) << i;
  }
  // Column 6 is `h`. Comparing it with a written-out text shows that the pairs above are equal
  // because they hold the number, not because both are empty or wrong alike.
  EXPECT_EQ(rows[0][6], SqlValue(std::string("-1234567890123456789012345.0123456789")));
}

TEST_F(DriverEngines, DuckDbTransactionsInitialAndOneConnectionFromManyThreads) {
  const std::string path = dir.file("t.duckdb");
  auto c = rt.block_on(database_connect(rt, duckdb(path, false, "CREATE TABLE t (id INTEGER PRIMARY KEY)")));
  // The second insert repeats the key, so the third does not run and the count below is 0. The
  // comparison takes the 17 characters of the prefix, as the rest of the message is the engine's
  // wording.
  EXPECT_EQ(error_of(database_transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)",
                                              "INSERT INTO t VALUES (3)"}))
                .substr(0, 17),
            "Constraint Error:");
  EXPECT_EQ(select(c, "SELECT count(*) FROM t"), (RowList{{std::int64_t{0}}}));
  rt.block_on(database_transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"}));

  // Eight threads with 20 queries each give 160 answers on one shared connection. The threads
  // count the right ones in an atomic, and the check is made after the joins.
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        // The ids 1 and 2 add up to 3. DuckDB's sum of integers is a HUGEINT, which would arrive
        // as text, so the cast makes it a 64-bit integer.
        if (select(c, "SELECT sum(id)::BIGINT FROM t") == RowList{{SqlValue(std::int64_t{3})}}) ++right;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 160);

  EXPECT_EQ(error_of(database_connect(rt, duckdb(dir.file("u.duckdb"), false, "SELECT * FROM missing")))
                .substr(0, 13),
            "Catalog Error");
  // The writing connection has to go first, as DuckDB does not let one file be open for writing
  // and read-only at the same time.
  c = DatabaseConnection(std::shared_ptr<SqliteConnection>());
  auto ro = rt.block_on(database_connect(rt, duckdb(path, true)));
  EXPECT_EQ(error_of(database_execute(ro, "INSERT INTO t VALUES (9)")),
            "Error: The current connection is 'Read-only' mode");
  ro.set_readonly(false);  // past the core's text check, the file itself refuses
  EXPECT_NE(error_of(database_execute(ro, "INSERT INTO t VALUES (9)")).find("read-only"), std::string::npos);
}

TEST_F(DriverEngines, LibSqlAndTursoFiles) {
  const std::string path = dir.file("local.db");
  auto c =
      rt.block_on(database_connect(rt, libsql(path, false, "CREATE TABLE t (a); INSERT INTO t VALUES (1)")));
  EXPECT_TRUE(c.holds<TursoConnection>());
  rt.block_on(database_execute(c, "INSERT INTO t VALUES (2)"));
  EXPECT_EQ(select(c, "SELECT sum(a) FROM t"), (RowList{{std::int64_t{3}}}));
  // For a libSQL file the test succeeds but has no version to give, so the answer is empty and not
  // an error.
  EXPECT_EQ(rt.block_on(database_test(rt, libsql(path))), std::nullopt);

  // libSQL honours read-only; the Turso driver takes no such flag.
  // Past the core's text check (off here), libSQL's file refuses; the Turso one does not.
  auto ro = rt.block_on(database_connect(rt, libsql(path, true)));
  EXPECT_EQ(error_of(database_execute(ro, "INSERT INTO t VALUES (3)")),
            "Error: The current connection is 'Read-only' mode");
  ro.set_readonly(false);
  EXPECT_EQ(error_of(database_execute(ro, "INSERT INTO t VALUES (3)")),
            "attempt to write a readonly database");
  // The Turso driver opens the file that libSQL made. Asked for read-only, it is held back by the
  // core's check alone.
  auto t = rt.block_on(database_connect(rt, turso(path, true)));
  EXPECT_EQ(error_of(database_execute(t, "INSERT INTO t VALUES (3)")),
            "Error: The current connection is 'Read-only' mode");
  t.set_readonly(false);
  rt.block_on(database_execute(t, "INSERT INTO t VALUES (3)"));
  // The rows are 1 and 2 from libSQL and the 3 just written by Turso; libSQL's own attempt to
  // write a 3 was refused above.
  EXPECT_EQ(select(t, "SELECT count(*) FROM t"), (RowList{{std::int64_t{3}}}));
  EXPECT_EQ(rt.block_on(database_test(rt, turso(path))),
            std::optional<std::string>("Turso version: 20260517"));
  // A configuration with encryption is refused at connect, so it cannot end up opening the file
  // unencrypted.
  EXPECT_EQ(
      error_of(database_connect(rt, turso(path, false, settings::TursoEncryptionConfig{"aegis256", "k"}))),
      "Encrypted Turso databases are not supported by this build");
  EXPECT_EQ(error_of(database_connect(rt, libsql(dir.file("x.db"), false, "SELECT * FROM missing"))),
            "no such table: missing");
}

// Each kind counts the rows a text changed inside its transaction: a text that changed none (its row gone)
// rolls back the texts before it and names itself; a set whose counts all match is committed, and so is a
// text with no count expected of it.
TEST_F(DriverEngines, CountedTransactionsHoldEachTextToItsCount) {
  struct Kind {
    const char* name;
    ConnectionConfig config;
  };
  // Each kind gets a file of its own, and the same texts and counts run on all four, so a kind
  // that counts changed rows differently shows up under its name.
  const Kind kinds[] = {
      {"SQLCipher", sqlcipher(dir.file("c.db"), "key")},
      {"libSQL", libsql(dir.file("l.db"))},
      {"Turso", turso(dir.file("t.db"))},
      {"DuckDB", duckdb(dir.file("d.duckdb"))},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto c = rt.block_on(database_connect(rt, kind.config));
    rt.block_on(database_execute(c, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
    rt.block_on(database_execute(c, "INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
    auto values = [&] { return select(c, "SELECT v FROM t ORDER BY id"); };
    // The table has ids 1 and 2, so the delete of id 3 changes 0 rows. With counts {1, 1, 1} that
    // is a mismatch at index 1, and the 'x' written by the first text is undone.
    const std::vector<std::string> sqls = {"UPDATE t SET v = 'x' WHERE id = 1", "DELETE FROM t WHERE id = 3",
                                           "UPDATE t SET v = 'y' WHERE id = 2"};
    auto refused = rt.block_on(database_counted_transaction(c, sqls, {1, 1, 1}));
    EXPECT_TRUE(refused.checked);
    ASSERT_TRUE(refused.mismatch);
    EXPECT_EQ(refused.mismatch->index, 1u);
    EXPECT_EQ(refused.mismatch->affected, 0u);
    EXPECT_EQ(values(), (RowList{{std::string("a")}, {std::string("b")}}));

    // The same texts again, now with no count asked of the delete: its 0 is accepted, both updates
    // are kept, and the values become x and y.
    auto applied = rt.block_on(database_counted_transaction(c, sqls, {1, std::nullopt, 1}));
    EXPECT_TRUE(applied.checked);
    EXPECT_FALSE(applied.mismatch);
    EXPECT_EQ(values(), (RowList{{std::string("x")}, {std::string("y")}}));
    // The connection is out of the transaction: a plain statement commits at once.
    rt.block_on(database_execute(c, "UPDATE t SET v = 'z' WHERE id = 1"));
    EXPECT_EQ(values(), (RowList{{std::string("z")}, {std::string("y")}}));
  }
}

TEST_F(DriverEngines, RepliesEncodeWhatTheRowModelHolds) {
  auto duck = rt.block_on(database_connect(rt, duckdb(dir.file("r.duckdb"))));
  // The text x'ff41' is not valid UTF-8, since ff cannot occur in it. The row is there to send
  // such a text through both the model and the replies.
  auto cipher = rt.block_on(database_connect(
      rt, sqlcipher(
              dir.file("r.db"), "k", false,
              "CREATE TABLE t (i INTEGER, r REAL, b BLOB, s TEXT); "
              "INSERT INTO t VALUES (1, 1.5, x'00ff', 'héllo'), (NULL, NULL, NULL, CAST(x'ff41' AS TEXT))")));
  // The cases point at the two connections above, which must outlive the list. Cases 1 and 3 are
  // looked up by index further down, so a new case belongs at the end. Every text can run
  // repeatedly, hence CREATE OR REPLACE. The blank text checks a call with no statement in it.
  const std::vector<std::pair<const DatabaseConnection*, std::string>> cases = {
      {&duck, kEveryDuckDbTag},
      // Several chunks of the engine's: NULLs, texts kept inline and behind a pointer, blobs.
      {&duck,
       "SELECT range AS i, CASE WHEN range % 7 = 0 THEN NULL ELSE repeat('x', range % 40) END AS s, "
       "range::VARCHAR::BLOB AS b FROM range(5000)"},
      // Texts long enough for the two- and four-byte length headers.
      {&duck, "SELECT repeat('y', 300) AS a, repeat('z', 70000) AS b, repeat('é', 20) AS c"},
      // Several statements (the first one's result) with a zoned time: read through the value functions.
      {&duck,
       "SELECT TIMESTAMPTZ '2024-01-02 03:04:05+00' AS z, (range % 100)::TINYINT AS t FROM range(3000); "
       "SELECT 1"},
      {&duck, "CREATE OR REPLACE TABLE x AS SELECT 1 AS a"},
      {&cipher, "SELECT * FROM t ORDER BY i DESC"},
      {&cipher, "UPDATE t SET r = 2"},
      {&cipher, "  "},
  };
  for (const auto& [c, sql] : cases) expect_replies_match_the_model(*c, sql);

  const RowList rows = select(duck, cases[1].second);
  ASSERT_EQ(rows.size(), 5000u);
  for (std::int64_t i = 0; i < 5000; ++i) {
    // Multiples of 7 are null, the others a run of i % 40 letters: row 41 has one "x", row 47 has
    // seven, and row 40 has an empty text, which must stay distinct from null. The blob holds the
    // digits of i.
    const Row want = {i, i % 7 == 0 ? SqlValue() : SqlValue(std::string(i % 40, 'x')), [&] {
                        const std::string text = std::to_string(i);
                        return SqlBytes(text.begin(), text.end());
                      }()};
    ASSERT_EQ(rows[i], want) << i;
  }
  // The invalid byte is read as U+FFFD, three bytes in UTF-8, and the A after it survives. The
  // literal is split because "\xBDA" would take the A as another hex digit.
  EXPECT_EQ(select(cipher, "SELECT s FROM t WHERE i IS NULL"), (RowList{{std::string("\xEF\xBF\xBD"
                                                                                     "A")}}));
  const RowList by_value = select(duck, cases[3].second);
  ASSERT_EQ(by_value.size(), 3000u);
  // The result is that of the first statement, 3000 rows, and not the 1 of the second. The last
  // row has 2999 % 100 = 99.
  EXPECT_EQ(by_value[2999][1], SqlValue(std::int8_t{99}));
}

// A failure after some rows fails the whole reply with the engine's text, and the connection goes on.
TEST_F(DriverEngines, AFailureBetweenRowsFailsTheReply) {
  auto duck = rt.block_on(database_connect(rt, duckdb(dir.file("e.duckdb"))));
  auto cipher = rt.block_on(database_connect(rt, sqlcipher(dir.file("e.db"), "k")));
  // Rows 1 and 2 come out before x = 3 asks for the absolute value of the smallest 64-bit integer,
  // which has none. That integer is written as a subtraction because SQLite would read its digits
  // alone as a floating-point number.
  const std::string overflow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) "
      "SELECT CASE WHEN x < 3 THEN x ELSE abs(-9223372036854775807 - 1) END FROM c";
  EXPECT_EQ(error_of(database_query_reply(cipher, overflow)), "integer overflow");
  EXPECT_EQ(error_of(database_select_reply(cipher, overflow)), "integer overflow");
  EXPECT_EQ(error_of(database_query(cipher, overflow)), "integer overflow");
  // The same connection answers again, so the failed statements left nothing open that would block
  // the next one.
  EXPECT_EQ(select(cipher, "SELECT 1"), (RowList{{std::int64_t{1}}}));

  // The first 100000 values are good, so the failure lies many chunks into the result. The text is
  // searched for and not compared whole, as the engine may put words of its own around it.
  const std::string late =
      "SELECT CASE WHEN range < 100000 THEN range ELSE error('late failure') END FROM range(200000)";
  for (const std::string& text :
       {error_of(database_query_reply(duck, late)), error_of(database_select_reply(duck, late)),
        error_of(database_query(duck, late))}) {
    EXPECT_NE(text.find("late failure"), std::string::npos) << text;
  }
  EXPECT_EQ(select(duck, "SELECT 1::BIGINT"), (RowList{{std::int64_t{1}}}));
}

// A read given up partway (a reply whose encoding fails while rows still come) frees the result and its
// chunks fetched ahead, and leaves the connection answering: before the first block, after it, and later,
// with chunks fetched ahead.
TEST_F(DriverEngines, AReadGivenUpPartwayLeavesTheConnectionUsable) {
  // The driver functions are called directly here, not through the core, so the loader settings
  // are passed by hand with the same folder that SetUp chose.
  auto settings = drivers::default_loader_settings();
  settings.folder = drivers_folder.path() / "drivers";
  auto c = drivers::duckdb_connect_driver(rt.block_on(drivers::load_driver_library("duckdb", settings)),
                                          dir.file("p.duckdb"), false);
  // Stops after 0, 1, 2 and 15 blocks. With DuckDB's usual 2048 rows to a block, 100000 rows make
  // 49 blocks, so each read is given up with rows still to come.
  for (std::size_t stop_after : {0, 1, 2, 15}) {
    const std::size_t read =
        drivers::read_duckdb_query(*c, "SELECT range FROM range(100000)", [&](drivers::DriverRows& rows) {
          // For 0 the first condition is already false and next_block is not called, so the result
          // is dropped untouched. A block with no rows would also end the loop, and the count
          // below would then fall short.
          std::size_t n = 0;
          while (n < stop_after && rows.next_block().rows) ++n;
          return n;
        });
    EXPECT_EQ(read, stop_after);
    // Asked of the same connection after each stop: a result still held from the read before would
    // get in the way of this query.
    EXPECT_EQ(drivers::duckdb_query(*c, "SELECT 42::BIGINT").rows, (RowList{{std::int64_t{42}}}))
        << stop_after;
  }
}

}  // namespace
}  // namespace qx::db
