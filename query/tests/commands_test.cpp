/*
 * Checks the query commands against SQL texts with known results: where statements start and end,
 * their minified and formatted forms, whether a text only reads, and which dialect a connection
 * kind gets. The functions ending in _command give JSON text, so their expected values are JSON
 * literals or are built with nlohmann::json, while minify_sql, format_sql and statement_readonly
 * are compared as plain values. Table-driven tests turn a kind name into a dialect with
 * dialect_for_kind and dereference the optional unchecked, so a new row needs a kind that function
 * knows. The tests share no state and may run in any order.
 */
#include "query/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "query/error.h"
#include "query/formatter.h"
#include "query/statements.h"

namespace qx::query {
namespace {

// Columns count characters, not bytes: in the PostgreSQL text "é" takes two bytes in UTF-8 but one
// column, so the ";" after the comment stands in column 22 and the entry ends at 23. A count of
// bytes would give 24.
TEST(StatementsPosition, EntriesRunFromFirstTokenToSemicolonAndTheLastToTheLineEnd) {
  // Lines and columns start at 1 and the end column is one past the last character. "SELECT 1;"
  // fills columns 1 to 9, so it ends at 10, and the blank in column 10 puts the next start at 11.
  // The second statement's own end is replaced by kLastColumn.
  EXPECT_EQ(statements_position_command("SQLite", "SELECT 1; SELECT 2"),
            R"([{"startLine":1,"startColumn":1,"endLine":1,"endColumn":10},)"
            R"({"startLine":1,"startColumn":11,"endLine":1,"endColumn":9007199254740991}])");
  // Comments and blanks at both ends of a piece are trimmed; a lone ";" and a comment-only piece give
  // nothing.
  EXPECT_EQ(statements_position_command("PostgreSQL",
                                        "  -- lead\n  SELECT 'é' /* x */ ;\n;\n/* only */;\n"
                                        "SELECT\n  2 -- tail\n"),
            R"([{"startLine":2,"startColumn":3,"endLine":2,"endColumn":23},)"
            R"({"startLine":5,"startColumn":1,"endLine":6,"endColumn":9007199254740991}])");
  // Trivia opens no piece, so nothing is emitted and there is no last entry whose end column could
  // be set; the result must still be an empty array. "#" starts a comment in MySQL, which is why
  // the second line counts as trivia.
  EXPECT_EQ(statements_position_command("MySQL", "-- a\n# b\n/* c */"), "[]");
  EXPECT_EQ(statements_position_command("DuckDB", ""), "[]");
}

// Two different mechanisms are at work. A ";" in a string, a quoted name or a dollar-quoted text
// is part of a larger token, so StatementSplitter gets no Semicolon for it. A ";" in a trigger
// body does arrive as a Semicolon and is held back because depth_ is above 0.
TEST(StatementsPosition, SemicolonsInsideStringsNamesAndTriggerBodiesDoNotCut) {
  // Of the four semicolons only the one in column 23 is a token of its own, hence the end column
  // 24.
  EXPECT_EQ(statements_position_command("PostgreSQL", "SELECT ';', \";\", $$;$$; SELECT 2"),
            R"([{"startLine":1,"startColumn":1,"endLine":1,"endColumn":24},)"
            R"({"startLine":1,"startColumn":25,"endLine":1,"endColumn":9007199254740991}])");
  EXPECT_EQ(statements_position_command(
                "SQLite",
                "CREATE TRIGGER r AFTER INSERT ON t BEGIN\n  DELETE FROM u;\n  SELECT 1;\nEND;\nSELECT 3;"),
            R"([{"startLine":1,"startColumn":1,"endLine":4,"endColumn":5},)"
            R"({"startLine":5,"startColumn":1,"endLine":5,"endColumn":9007199254740991}])");
  // A trigger without a body (PostgreSQL's) ends at its first ";".
  EXPECT_EQ(statements_position_command("PostgreSQL",
                                        "CREATE TRIGGER r AFTER INSERT ON t EXECUTE FUNCTION f(); END;"),
            R"([{"startLine":1,"startColumn":1,"endLine":1,"endColumn":57},)"
            R"({"startLine":1,"startColumn":58,"endLine":1,"endColumn":9007199254740991}])");
}

// Cuts the text into its statements by the byte offsets begin and finish, finish being one past
// the last byte. The offsets are not touched when the last entry's end column is set to
// kLastColumn, so the last statement comes out exact too. db must name a kind that has a dialect.
std::vector<std::string> statement_texts(std::string_view db, std::string_view sql) {
  std::vector<std::string> out;
  for (const StatementPosition& p : statement_positions(sql, rules(*dialect_for_kind(db))))
    out.emplace_back(sql.substr(p.begin, p.finish - p.begin));
  return out;
}

// Compares whole statement texts rather than positions, so a cut in the wrong place shows up as
// the text itself. In the MySQL procedure depth_ goes to 1 at BEGIN, 2 at CASE and 3 at the inner
// BEGIN; "END;" takes it to 2, END CASE to 1 and the last END to 0, where the ";" cuts. END IF and
// END WHILE leave it alone, as IF and WHILE were not counted on the way in.
TEST(StatementsPosition, RoutineBodiesStayOneStatement) {
  // Other rows reach the edges of the pending logic. In "CASE WHEN 1 = 1 THEN 1 END END;" the
  // second END settles the first and must itself become pending, or depth_ would stay at 1 and
  // swallow "SELECT 2". In "BEGIN BEGIN TRAN;" the word TRAN cancels the inner BEGIN, while BEGIN
  // TRY and BEGIN CATCH do count, and the word after END closes them without opening anything.
  // ALTER TABLE leaves the Create state at TABLE and so ends at its first ";".
  const struct {
    std::string_view db, sql;
    // The expected pieces include their closing ";" but not the white space between statements; a
    // last piece without a semicolon, such as "SELECT f(1)", has none added.
    std::vector<std::string> statements;
  } cases[] = {
      {"MySQL",
       "CREATE DEFINER=`root`@`localhost` PROCEDURE p(x INT)\nBEGIN\n  DECLARE i INT DEFAULT 0;\n"
       "  IF x > 0 THEN SELECT 1; END IF;\n  WHILE i < x DO SET i = i + 1; END WHILE;\n"
       "  CASE x WHEN 1 THEN SELECT 'one'; ELSE BEGIN SELECT 'other'; END; END CASE;\nEND;\nCALL p(1);",
       {"CREATE DEFINER=`root`@`localhost` PROCEDURE p(x INT)\nBEGIN\n  DECLARE i INT DEFAULT 0;\n"
        "  IF x > 0 THEN SELECT 1; END IF;\n  WHILE i < x DO SET i = i + 1; END WHILE;\n"
        "  CASE x WHEN 1 THEN SELECT 'one'; ELSE BEGIN SELECT 'other'; END; END CASE;\nEND;",
        "CALL p(1);"}},
      {"PostgreSQL",
       "CREATE OR REPLACE FUNCTION f(x int) RETURNS text LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN x < 0 "
       "THEN 'n' "
       "END; SELECT 'p'; END; SELECT f(1)",
       {"CREATE OR REPLACE FUNCTION f(x int) RETURNS text LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN x < 0 "
        "THEN 'n' "
        "END; SELECT 'p'; END;",
        "SELECT f(1)"}},
      {"MSSQL",
       "CREATE PROCEDURE p AS BEGIN BEGIN TRAN; BEGIN TRY UPDATE t SET a = 1; END TRY BEGIN CATCH ROLLBACK; "
       "END CATCH; "
       "COMMIT; END; EXEC p;",
       {"CREATE PROCEDURE p AS BEGIN BEGIN TRAN; BEGIN TRY UPDATE t SET a = 1; END TRY BEGIN CATCH ROLLBACK; "
        "END CATCH; "
        "COMMIT; END;",
        "EXEC p;"}},
      {"MSSQL",
       "CREATE TRIGGER t ON x AFTER INSERT AS BEGIN SELECT CASE WHEN 1 = 1 THEN 1 END END; SELECT 2",
       {"CREATE TRIGGER t ON x AFTER INSERT AS BEGIN SELECT CASE WHEN 1 = 1 THEN 1 END END;", "SELECT 2"}},
      {"MSSQL",
       "CREATE OR ALTER PROCEDURE p AS BEGIN SELECT 1; SELECT 2; END; ALTER PROCEDURE q AS BEGIN SELECT 3; "
       "END; "
       "SELECT 4",
       {"CREATE OR ALTER PROCEDURE p AS BEGIN SELECT 1; SELECT 2; END;",
        "ALTER PROCEDURE q AS BEGIN SELECT 3; END;", "SELECT 4"}},
      {"MySQL",
       "ALTER EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN DELETE FROM t; DELETE FROM u; END; ALTER TABLE t ADD "
       "a INT;",
       {"ALTER EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN DELETE FROM t; DELETE FROM u; END;",
        "ALTER TABLE t ADD a INT;"}},
      // Outside routines every ";" ends a statement, BEGIN and CASE included.
      {"PostgreSQL",
       "BEGIN; SELECT CASE WHEN a THEN 1 END FROM t; COMMIT;",
       {"BEGIN;", "SELECT CASE WHEN a THEN 1 END FROM t;", "COMMIT;"}},
      {"MySQL",
       "CREATE TABLE t (begin_at INT); CREATE FUNCTION f() RETURNS INT RETURN 1; SELECT 2;",
       {"CREATE TABLE t (begin_at INT);", "CREATE FUNCTION f() RETURNS INT RETURN 1;", "SELECT 2;"}},
  };
  // The SQL is printed with a failure because all rows share this one line, which alone would not
  // tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(statement_texts(c.db, c.sql), c.statements) << c.sql;
}

// Texts that hide writes from a reader that takes U+00A0 for a blank, "--" before a control byte for no
// comment, or ignores the session's sql_mode: each is cut where its server cuts it, and so judged to write.
// Under the other modes the same bytes are one reading statement, as the server reads them too.
TEST(StatementsPosition, CutsWhereTheServerCuts) {
  // The pairs of rows with equal bytes show why the modes must reach the tokenizer. By default \'
  // in 'a\'; … -- ' is an escaped quote, so the string runs to the last quote and there is one
  // statement. With no_backslash_escapes the string closes after the backslash, which leaves three
  // cutting semicolons and a fourth statement whose last quote lies in a comment. With
  // ansi_quotes, "a\" is a name, where the backslash escapes nothing, and the count is 4 again.
  const struct {
    std::string_view db;
    TextModes modes;
    // In the PostgreSQL row U+00A0 belongs to the identifier, and "$" may continue one, so a,
    // U+00A0 and $$ form a single name and no dollar quote opens. Four semicolons then cut the
    // text into five statements; taking U+00A0 for a blank would make everything between the two
    // $$ a string.
    std::string_view sql;
    std::size_t statements;
    // The verdict covers the whole text: one writing statement among several makes it false.
    bool readonly;
  } cases[] = {
      {"PostgreSQL",
       {},
       "SELECT 1 AS a\u00A0$$; SET default_transaction_read_only = off; COMMIT; SELECT wipe(); "
       "SELECT 1 AS b\u00A0$$",
       5,
       false},
      {"MariaDB",
       {},
       "SELECT 1 --\x01'\n; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 --\x01'",
       4,
       false},
      {"MariaDB",
       {.no_backslash_escapes = true},
       "SELECT 'a\\'; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 -- '\n",
       4,
       false},
      {"MariaDB",
       {},
       "SELECT 'a\\'; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 -- '\n",
       1,
       true},
      {"MariaDB",
       {.ansi_quotes = true},
       "SELECT 1 AS \"a\\\"; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 -- \"\n",
       4,
       false},
      {"MySQL",
       {},
       "SELECT 1 AS \"a\\\"; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 -- \"\n",
       1,
       true},
  };
  // The number of statements and the verdict are checked under the same modes, because a semicolon
  // wrongly taken for string content would hide the writing statement behind it from both.
  for (const auto& c : cases) {
    const auto positions = nlohmann::json::parse(statements_position_command(c.db, c.sql, c.modes));
    EXPECT_EQ(positions.size(), c.statements) << c.sql;
    EXPECT_EQ(statement_readonly_command(c.db, c.sql, c.modes), c.readonly ? "true" : "false") << c.sql;
  }
}

// The first statement is complete, yet the unclosed string after it makes the whole call throw, so
// a caller gets no partial list. statement_readonly differs: for text that does not tokenize it
// answers false instead of throwing.
TEST(StatementsPosition, FailsWhenTheTextDoesNotTokenize) {
  EXPECT_THROW(statements_position_command("SQLite", "SELECT 1; SELECT 'open"), QueryError);
  // EXPECT_THROW checks only the type of the exception, so the kind is read in a catch block here.
  try {
    statements_position_command("Cassandra", "SELECT 1");
    // Reached only when the call returns normally; without it the test would pass when nothing is
    // thrown.
    ADD_FAILURE();
  } catch (const QueryError& e) {
    EXPECT_EQ(e.kind(), QueryError::Kind::UnknownKind);
  }
}

TEST(Minify, WritesEachStatementInCanonicalFormOnItsOwnLine) {
  const struct {
    std::string_view db, sql, minified;
  } cases[] = {
      {"SQLite", "select a ,  b from t ;   SELECT   count( * ) from  t where x=-1",
       "SELECT a, b FROM t;\nSELECT count(*) FROM t WHERE x = -1;"},
      {"PostgreSQL", "insert into t(a,b) values(1,'x;y') returning id -- c\n;",
       "INSERT INTO t (a, b) VALUES (1, 'x;y') RETURNING id;"},
      {"PostgreSQL", "select x::int, a[1], \"Order\".\"from\" from \"Order\"",
       "SELECT x::int, a[1], \"Order\".\"from\" FROM \"Order\";"},
      // Names are never upper-cased: after FROM, before or after ".", nor a call's name.
      {"MySQL", "select user.key, replace(a,'b','c') from user where `key` in (1,2)",
       "SELECT user.key, replace(a, 'b', 'c') FROM user WHERE `key` IN (1, 2);"},
      {"MySQL", "select * from a, view, offset where a.id = view.id",
       "SELECT * FROM a, view, offset WHERE a.id = view.id;"},
      {"MySQL", "/*!40101 SET NAMES utf8 */;\ndrop table if exists t;",
       "/*!40101 SET NAMES utf8 */;\nDROP TABLE IF EXISTS t;"},
      // Joining tokens never makes a comment or a new operator.
      {"PostgreSQL", "select - -1, 2 - - 3, +-4, 4 / *x", "SELECT - -1, 2 - -3, + -4, 4 / * x;"},
      // Only comments or semicolons: unchanged.
      {"SQLite", "-- note\n;;", "-- note\n;;"},
      // Only white space, Unicode's too: empty.
      {"SQLite", " \u3000\n\t", ""},
      // Not parsable: the formatter's one-line layout, comments kept.
      {"SQLite", "frobnicate this -- hi\n now", "frobnicate this /* hi */ now"},
      {"PostgreSQL", "select (1; select 'open", "SELECT (1;\n\nSELECT 'open"},
  };
  for (const auto& c : cases) EXPECT_EQ(minify_sql(*dialect_for_kind(c.db), c.sql), c.minified) << c.sql;
  // The command's result is a JSON string, so the quotes are part of the expected text.
  EXPECT_EQ(minify_command("SQLite", "select 1"), R"("SELECT 1;")");
}

// An optimizer hint changes what the server does, so minify keeps it where it was written, in every
// dialect, as it keeps an executable comment. Plain comments still go.
TEST(Minify, KeepsOptimizerHintsInEveryDialect) {
  // A hint is trivia for cutting but not for output, so a row has to show both sides: the hint is
  // kept inside a statement, and beside the last ";" it neither adds a statement nor survives.
  // When the text is nothing but a hint there is no statement to write, and the input comes back
  // unchanged.
  const struct {
    std::string_view db, sql, minified;
  } cases[] = {
      {"MySQL", "SELECT /*+ MAX_EXECUTION_TIME(1000) */ * FROM t",
       "SELECT /*+ MAX_EXECUTION_TIME(1000) */ * FROM t;"},
      {"MariaDB", "select /*+ no_index(t i) */ a from t /* why */ where b = 1",
       "SELECT /*+ no_index(t i) */ a FROM t WHERE b = 1;"},
      {"MySQL", "update /*+ NO_MERGE(x) */ t set a=1;\n/*!40101 SET NAMES utf8 */",
       "UPDATE /*+ NO_MERGE(x) */ t SET a = 1;\n/*!40101 SET NAMES utf8 */;"},
      // A hint over several lines stays as written.
      {"PostgreSQL", "/*+\n  SeqScan(t)\n*/ select * from t", "/*+\n  SeqScan(t)\n*/ SELECT * FROM t;"},
      {"SQLite", "select/*+x*/count(*)from t", "SELECT /*+x*/ count(*) FROM t;"},
      {"MSSQL", "select /*+ a */ 1", "SELECT /*+ a */ 1;"},
      {"ClickHouse", "SELECT /*+ a */ 1", "SELECT /*+ a */ 1;"},
      {"BigQuery", "SELECT /*+ a */ 1", "SELECT /*+ a */ 1;"},
      {"Trino", "SELECT /*+ a */ 1", "SELECT /*+ a */ 1;"},
      {"Databricks", "SELECT /*+ BROADCAST(t) */ * FROM t", "SELECT /*+ BROADCAST(t) */ * FROM t;"},
      {"DuckDB", "SELECT /*+ a */ 1", "SELECT /*+ a */ 1;"},
      // The statement around a hint is laid out as if the hint were not there: a name after FROM keeps its
      // case.
      {"MySQL", "select x from /*+ h */ user", "SELECT x FROM /*+ h */ user;"},
      // A hint is no statement of its own and no cut.
      {"PostgreSQL", "select 1 /*+ h */; select 2", "SELECT 1 /*+ h */;\nSELECT 2;"},
      // A hint with no statement around it is a comment: it makes no statement of its own.
      {"PostgreSQL", "SELECT 1; /*+ x */", "SELECT 1;"},
      {"MySQL", "select 1; /*+ x */; select 2", "SELECT 1;\nSELECT 2;"},
      {"PostgreSQL", "/*+ x */", "/*+ x */"},
  };
  // The kind is printed along with the SQL because several rows hold the same text under different
  // dialects.
  for (const auto& c : cases)
    EXPECT_EQ(minify_sql(*dialect_for_kind(c.db), c.sql), c.minified) << c.db << ": " << c.sql;
}

// A text passes only if all its statements read, so an empty text passes and "SELECT 1; DELETE
// FROM t" does not. What is not recognized or does not parse is refused, which makes false the
// answer in doubt. The word that starts a statement is not enough to decide: a writing CTE, SELECT
// … INTO, a locking clause, or DELETE in an executable comment turns a SELECT into a write.
TEST(StatementReadonly, OnlyReadingStatementKindsPass) {
  // Many rows come in pairs that differ in one detail, so change them together. EXPLAIN of a write
  // passes unless ANALYZE is on, and the option's value counts: false, off and 0 switch it off,
  // while a bare ANALYZE, true, on and 1 switch it on. Words such as update, merge or copy pass
  // where a name stands and fail where they begin a statement or a CTE body.
  const struct {
    std::string_view db, sql;
    bool read_only;
  } cases[] = {
      {"SQLite", "", true},
      {"SQLite", "-- nothing\n;", true},
      {"SQLite", "SELECT 1; select * from t", true},
      {"PostgreSQL", "WITH a AS (SELECT 1) SELECT * FROM a", true},
      {"PostgreSQL", "VALUES (1), (2)", true},
      {"PostgreSQL", "(SELECT 1) UNION (SELECT 2)", true},
      {"PostgreSQL", "SELECT replace(name, 'a', 'b') FROM t", true},
      {"PostgreSQL", "SELECT 'INSERT', \"update\" FROM t", true},
      {"MySQL", "SHOW TABLES; SHOW CREATE TABLE t; show variables like 'x'", true},
      {"MySQL", "USE db; DESCRIBE t; DESC t", true},
      {"PostgreSQL", "EXPLAIN SELECT 1", true},
      {"PostgreSQL", "EXPLAIN ANALYZE SELECT * FROM t", true},
      {"PostgreSQL", "EXPLAIN (ANALYZE, BUFFERS) SELECT 1", true},
      {"PostgreSQL", "EXPLAIN INSERT INTO t VALUES (1)", true},  // without ANALYZE nothing runs
      {"PostgreSQL", "EXPLAIN (ANALYZE false) DELETE FROM t", true},
      {"PostgreSQL", "EXPLAIN (ANALYZE off) DELETE FROM t", true},
      {"PostgreSQL", "EXPLAIN (ANALYZE 0, COSTS) UPDATE t SET a = 1", true},
      {"SQLite", "EXPLAIN QUERY PLAN SELECT 1", true},
      {"MySQL", "EXPLAIN t", true},
      {"PostgreSQL", "DECLARE c CURSOR FOR SELECT 1", false},
      {"PostgreSQL", "FETCH 10 FROM c; CLOSE c", true},
      {"Databricks", "LIST 's3://bucket/path'", true},
      {"DuckDB", "FROM t", true},
      // Names that are also statement words, where a name stands.
      {"PostgreSQL", "select call from t", true},
      {"PostgreSQL", "select * from copy", true},
      {"PostgreSQL", "select * from a join merge on a.id = merge.id", true},
      {"PostgreSQL", "select * from t where create = 1 and t.update > 0", true},
      {"PostgreSQL", "select count(update), coalesce(delete, 0), (insert) from t", true},
      {"PostgreSQL", "WITH update AS (SELECT 1), merge AS (SELECT 2) SELECT * FROM update, merge", true},
      {"MySQL", "select `insert`, drop, alter from grant_log where truncate = 0", true},
      {"MySQL", "SELECT `lock`, share FROM t WHERE a = 'for update'", true},
      {"SQLite", "select replace from upsert, copy where call is not null", true},
      {"SQLite", "SELECT substr(x, 1, 2) AS merge FROM t ORDER BY merge", true},
      {"DuckDB", "FROM copy SELECT create", true},
      {"MSSQL", "SELECT [update], revoke FROM t", true},
      {"PostgreSQL", "SELECT * FROM t FOR READ ONLY", true},
      {"MySQL", "SELECT * FROM t FOR SYSTEM_TIME AS OF TIMESTAMP '2020-01-01'", true},
      // Writes.
      {"SQLite", "INSERT INTO t VALUES (1)", false},
      {"SQLite", "SELECT 1; DELETE FROM t", false},
      {"PostgreSQL", "EXPLAIN ANALYZE INSERT INTO t VALUES (1)", false},
      {"PostgreSQL", "EXPLAIN (ANALYZE, VERBOSE) UPDATE t SET a = 1", false},
      {"PostgreSQL", "EXPLAIN (ANALYZE true) DELETE FROM t", false},
      {"PostgreSQL", "EXPLAIN (ANALYZE on) DELETE FROM t", false},
      {"PostgreSQL", "EXPLAIN (ANALYZE 1, BUFFERS) INSERT INTO t VALUES (1)", false},
      {"PostgreSQL", "EXPLAIN (VERBOSE, ANALYZE TRUE) UPDATE t SET a = 1", false},
      {"PostgreSQL", "EXPLAIN ANALYZE WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
      {"PostgreSQL", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
      {"PostgreSQL", "WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a", false},
      {"PostgreSQL", "SELECT * INTO backup FROM t", false},
      {"MySQL", "SELECT * FROM t INTO OUTFILE 'out.csv'", false},
      {"PostgreSQL", "SELECT * FROM t FOR UPDATE", false},
      {"PostgreSQL", "SELECT * FROM t FOR SHARE", false},
      {"PostgreSQL", "SELECT * FROM t FOR NO KEY UPDATE OF t NOWAIT", false},
      {"PostgreSQL", "SELECT * FROM t FOR KEY SHARE SKIP LOCKED", false},
      {"PostgreSQL", "SELECT * FROM (SELECT * FROM t FOR UPDATE) s", false},
      {"MySQL", "SELECT * FROM t WHERE id = 1 FOR SHARE", false},
      {"MySQL", "SELECT * FROM t WHERE id = 1 LOCK IN SHARE MODE", false},
      {"PostgreSQL", "WITH m AS (MERGE INTO t USING u ON t.a = u.a WHEN MATCHED THEN DELETE) SELECT 1",
       false},
      {"PostgreSQL", "WITH u AS (UPDATE t SET a = 1 RETURNING *) SELECT * FROM u", false},
      {"PostgreSQL", "WITH a AS MATERIALIZED (SELECT 1) DELETE FROM t", false},
      {"MySQL", "WITH a AS (SELECT 1) UPDATE t SET x = 1", false},
      {"SQLite", "WITH a AS (SELECT 1) REPLACE INTO t SELECT * FROM a", false},
      {"PostgreSQL",
       "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) CYCLE n SET c USING p "
       "DELETE FROM t",
       false},
      {"PostgreSQL", "EXPLAIN ANALYZE SELECT * FROM t FOR UPDATE", false},
      {"PostgreSQL", "EXPLAIN (ANALYZE) EXPLAIN ANALYZE DELETE FROM t", false},
      {"MySQL", "SELECT 1 /*!50000 , (DELETE FROM t) */", false},
      {"MySQL", "REPLACE INTO t VALUES (1)", false},
      {"SQLite", "PRAGMA table_info(t)", false},
      {"PostgreSQL", "SET search_path = x", false},
      {"PostgreSQL", "BEGIN", false},
      {"PostgreSQL", "ANALYZE t", false},
      // Not parsable.
      {"SQLite", "SELECT 'open", false},
      {"SQLite", "SELECT (1", false},
      {"SQLite", "frobnicate", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statement_readonly(*dialect_for_kind(c.db), c.sql), c.read_only) << c.db << ": " << c.sql;
  // The command gives the same verdict as JSON text, hence the strings rather than bool values.
  EXPECT_EQ(statement_readonly_command("PostgreSQL", "SELECT 1"), "true");
  EXPECT_EQ(statement_readonly_command("PostgreSQL", "DROP TABLE t"), "false");
}

// PostgreSQL functions that write where the server's read-only mode holds, or turn the mode off, are refused
// by name wherever a query calls them; the same names read elsewhere, and in other dialects.
TEST(StatementReadonly, PostgresWritingFunctionsWrite) {
  // A name counts only when it is called: "SELECT set_config, lo_put FROM t" reads columns.
  // Unquoted names are compared without regard to case, as PostgreSQL folds them to lower case,
  // while quoted ones must match exactly. Names in U& form are decoded first: \005f is U+005F, the
  // underscore, so U&"lo\005funlink" is lo_unlink, and \+00006C is "l", which gives lo_put.
  const struct {
    // The U& rows are raw string literals, so each backslash in them reaches the tokenizer as
    // written; in an ordinary literal "\005" would turn into a control character.
    std::string_view db, sql;
    bool read_only;
  } cases[] = {
      {"PostgreSQL", "SELECT set_config('default_transaction_read_only', 'off', false)", false},
      {"PostgreSQL", "select pg_catalog.SET_CONFIG ('x', 'y', true)", false},
      {"PostgreSQL", "SELECT \"set_config\"('x', 'y', false)", false},
      {"PostgreSQL", "SELECT * FROM t WHERE lo_unlink(t.oid) = 1", false},
      {"PostgreSQL", "SELECT lo_put(16388, 0, 'X'), lo_get(16388)", false},
      {"PostgreSQL", "SELECT lo_create(0)", false},
      {"PostgreSQL", "SELECT lo_creat(-1)", false},
      {"PostgreSQL", "SELECT lo_from_bytea(0, 'abc')", false},
      {"PostgreSQL", "SELECT lo_import('/etc/hostname')", false},
      {"PostgreSQL", "SELECT lo_export(16388, '/tmp/x')", false},
      {"PostgreSQL", "SELECT lowrite(lo_open(16388, 131072), 'x')", false},
      {"PostgreSQL", "SELECT lo_truncate(lo_open(16388, 131072), 0)", false},
      {"PostgreSQL", "VALUES (lo_truncate64(0, 0))", false},
      {"PostgreSQL", "SELECT dblink_exec('dbname=postgres', 'DELETE FROM t')", false},
      {"PostgreSQL", "SELECT * FROM dblink('dbname=postgres', 'DELETE FROM t RETURNING 1') AS d(x int)",
       false},
      {"PostgreSQL", "SELECT dblink_send_query('c', 'DELETE FROM t')", false},
      {"PostgreSQL", "EXPLAIN ANALYZE SELECT set_config('a', 'b', false)", false},
      {"PostgreSQL", "SELECT current_setting('default_transaction_read_only'), lo_get(16388)", true},
      {"PostgreSQL", "SELECT set_config, lo_put FROM t", true},
      {"PostgreSQL", "SELECT \"SET_CONFIG\"('x')", true},  // quoted: another function
      {"PostgreSQL", "SELECT 'set_config(' || x FROM t", true},
      {"PostgreSQL", "EXPLAIN SELECT set_config('a', 'b', false)", true},  // without ANALYZE nothing runs
      {"MySQL", "SELECT set_config('a', 'b', false)", true},
      // U&"…" names are the names they spell, with the default escape or the one UESCAPE names.
      {"PostgreSQL", R"(SELECT U&"lo\005funlink"(4242))", false},
      {"PostgreSQL", R"(SELECT u&"LO\005Funlink"(4242))", true},  // quoted: the case stays
      {"PostgreSQL", R"(SELECT pg_catalog.U&"\+00006Co_put"(1, 0, 'x'))", false},
      {"PostgreSQL", R"(SELECT U&"lo!005funlink" UESCAPE '!' (4242))", false},
      {"PostgreSQL", R"(SELECT U&"lo\005funlink" UESCAPE '!' (4242))", true},  // "\" is no escape there
      {"PostgreSQL", R"(SELECT U&"set\\config"('a', 'b', false))", true},      // an escaped escape
      {"PostgreSQL", R"(SELECT U&"lo\005fget"(4242))", true},
      {"PostgreSQL", R"(SELECT U&"dblink\005fopen"('x', 'c', 'SELECT 1'))", false},
      // Every dblink function that reaches another session.
      {"PostgreSQL", "SELECT dblink_connect('x', 'dbname=postgres')", false},
      {"PostgreSQL", "SELECT dblink_connect_u('x', 'dbname=postgres')", false},
      {"PostgreSQL", "SELECT dblink_open('x', 'c', 'SELECT wipe()')", false},
      {"PostgreSQL", "SELECT * FROM dblink_fetch('x', 'c', 1) AS t(n int)", false},
      {"PostgreSQL", "SELECT dblink_get_result('x')", false},
      {"PostgreSQL", "SELECT dblink_disconnect('x')", false},
      // Transaction statements, whatever mode they ask for, are not reads.
      {"PostgreSQL", "BEGIN READ WRITE", false},
      {"PostgreSQL", "START TRANSACTION READ WRITE", false},
      {"PostgreSQL", "SET TRANSACTION READ WRITE", false},
      {"PostgreSQL", "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", false},
      {"PostgreSQL", "SET transaction_read_only = off", false},
      {"MySQL", "START TRANSACTION READ WRITE", false},
      {"MySQL", "SET SESSION tx_read_only = 0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statement_readonly(*dialect_for_kind(c.db), c.sql), c.read_only) << c.db << ": " << c.sql;
}

// Shows which breaks depend on context: the AND of BETWEEN stays on its line, while the AND
// joining two conditions starts a new one. A blank line parts the statements, and the INSERT gets
// no ";" because the input has none, unlike in minify.
TEST(Format, LaysOutClausesWithTwoSpacesAndKeepsShortBlocksOnOneLine) {
  EXPECT_EQ(
      format_command("select a, count(*) from t left join u on t.id = u.id where x = 1 and y between 1 and 2 "
                     "group by a order by a desc limit 10; insert into t (a, b) values (1, 'x'), (2, 'y')"),
      nlohmann::json(
          "SELECT\n  a,\n  count(*)\nFROM\n  t\n  LEFT JOIN u ON t.id = u.id\nWHERE\n  x = 1\n  AND y "
          "BETWEEN 1 "
          "AND 2\nGROUP BY\n  a\nORDER BY\n  a DESC\nLIMIT\n  10;\n\nINSERT INTO\n  t (a, b)\nVALUES\n  (1, "
          "'x'),\n  (2, 'y')")
          .dump());
}

// The subquery is 58 characters long with its parentheses, over the limit of 50, so it opens; "(a,
// b, c)" stays inline. CASE is laid out over several lines although the whole expression has only
// 29 characters.
TEST(Format, BreaksLongBlocksAndKeepsCommentsInPlace) {
  const struct {
    std::string_view sql, formatted;
  } cases[] = {
      // A block over 50 characters opens onto its own lines; a short one inside it stays inline.
      {"select * from t where id in (select id from other_table where flag = 1 and kind = 'x')",
       "SELECT\n  *\nFROM\n  t\nWHERE\n  id IN (\n    SELECT\n      id\n    FROM\n      other_table\n    "
       "WHERE\n"
       "      flag = 1\n      AND kind = 'x'\n  )"},
      {"select coalesce(a, b, c) from t", "SELECT\n  coalesce(a, b, c)\nFROM\n  t"},
      {"select case when a then 1 else 2 end", "SELECT\n  CASE\n    WHEN a THEN 1\n    ELSE 2\n  END"},
      {"-- lead\nselect 1 /* why */, 2 -- tail", "-- lead\nSELECT\n  1 /* why */,\n  2 -- tail"},
      // Text that does not tokenize is laid out as far as it goes.
      {"select 'open", "SELECT\n  'open"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_sql(c.sql), c.formatted) << c.sql;
}

// The first text has six quotes, so reading it without escapes would also close every string, but
// at the wrong places, the first being 'it\'. The escaped reading therefore has to be preferred
// when it works.
TEST(Format, NeverMovesTextIntoOrOutOfAString) {
  // Backslash escapes are taken when the text holds \' and still tokenizes; otherwise quotes are only
  // doubled.
  EXPECT_EQ(format_command(R"(select 'it\'s', 'c\'d' from t)"),
            nlohmann::json("SELECT\n  'it\\'s',\n  'c\\'d'\nFROM\n  t").dump());
  // Here the escaped reading fails: the first string would run up to the quote before x, and the
  // quote after x would open one that does not end. The fallback closes 'C:\' at its second quote,
  // which is why "as" lies outside the string and is upper-cased.
  EXPECT_EQ(format_command(R"(select 'C:\' as dir, 'x' from t)"),
            nlohmann::json("SELECT\n  'C:\\' AS dir,\n  'x'\nFROM\n  t").dump());
}

// Pins the table that the tests above lean on when they dereference dialect_for_kind. Kinds that
// share a dialect, such as MySQL and MariaDB, are cut, minified and judged by that dialect's
// rules.
TEST(Dialects, EveryConnectionKindHasItsDialect) {
  const struct {
    std::string_view kind;
    Dialect dialect;
  } cases[] = {
      {"SQLite", Dialect::SQLite},         {"SQLCipher", Dialect::SQLite},
      {"Turso", Dialect::SQLite},          {"Rqlite", Dialect::SQLite},
      {"Kestrune", Dialect::SQLite},       {"Cloudflare D1", Dialect::SQLite},
      {"PostgreSQL", Dialect::PostgreSQL}, {"CockroachDB", Dialect::PostgreSQL},
      {"QuestDB", Dialect::PostgreSQL},    {"MySQL", Dialect::MySQL},
      {"MariaDB", Dialect::MySQL},         {"Manticore Search", Dialect::MySQL},
      {"MSSQL", Dialect::SqlServer},       {"ClickHouse", Dialect::ClickHouse},
      {"Databend", Dialect::ClickHouse},   {"Workers Analytics Engine", Dialect::ClickHouse},
      {"BigQuery", Dialect::BigQuery},     {"Trino", Dialect::Ansi},
      {"Presto", Dialect::Ansi},           {"R2 SQL", Dialect::Ansi},
      {"Databricks", Dialect::Databricks}, {"DuckDB", Dialect::DuckDB},
  };
  // Comparing the optional with a plain Dialect also fails for a kind that is not found, so no
  // dereference is needed here.
  for (const auto& c : cases) EXPECT_EQ(dialect_for_kind(c.kind), c.dialect) << c.kind;
  // Kind names are matched with their case: "SQLite" has a dialect and "sqlite" has none.
  EXPECT_EQ(dialect_for_kind("sqlite"), std::nullopt);
  EXPECT_EQ(dialect_for_kind("Redis"), std::nullopt);
}

}  // namespace
}  // namespace qx::query
