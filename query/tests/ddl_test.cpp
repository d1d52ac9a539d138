/*
 * Runs tables of statement texts through classify_ddl_statements and compares the two flags it
 * answers for each list. The flags of a list join those of its texts: one matching text sets them
 * for the whole list, and an empty list leaves both false. A second test goes through
 * ddl_type_command, which takes the dialect by name and writes the same verdict as JSON.
 */
#include "query/ddl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/commands.h"

namespace qx::query {
namespace {

struct Case {
  Dialect dialect;
  std::vector<std::string> sqls;
  // In the rows below table comes together with suggest, while suggest may stand alone, as for
  // CREATE INDEX.
  bool table;
  bool suggest;
};

TEST(ClassifyDdl, JudgesEachTextByItsFirstTwoWords) {
  // Words past the second have no say: CREATE TEMPORARY TABLE sets nothing because its second word
  // is TEMPORARY, and CREATE OR REPLACE VIEW stops at OR. Comments before the first word are
  // passed over.
  const Case cases[] = {
      {Dialect::SQLite, {}, false, false},
      {Dialect::SQLite, {"DROP TABLE t"}, true, true},
      {Dialect::SQLite, {"create table t (a int)"}, true, true},
      {Dialect::SQLite, {"CREATE INDEX i ON t (a)"}, false, true},
      {Dialect::SQLite, {"CREATE INDEX i ON t (a)", "CREATE TABLE u (a INT)"}, true, true},
      {Dialect::PostgreSQL, {"CREATE OR REPLACE VIEW v AS SELECT 1"}, false, false},
      {Dialect::PostgreSQL,
       {"CREATE TEMPORARY TABLE t (a int)", "CREATE UNIQUE INDEX i ON t (a)"},
       false,
       false},
      {Dialect::PostgreSQL, {"-- note\nCREATE TABLE t (a int)"}, true, true},
      {Dialect::PostgreSQL, {"/* a /* nested */ */ ALTER VIEW v RENAME TO w"}, true, true},
      {Dialect::PostgreSQL, {"RENAME TYPE x"}, false, true},
      {Dialect::PostgreSQL, {"DROP SEARCH INDEX s"}, false, true},
      {Dialect::PostgreSQL, {"ALTER SEARCH INDEX s"}, false, false},
      {Dialect::Databricks, {"SET DATABASE d"}, true, true},
      {Dialect::Databricks, {"SET CATALOG c"}, true, true},
      {Dialect::PostgreSQL, {"SET search_path = x"}, false, false},
      {Dialect::SQLite, {"ATTACH DATABASE 'x.db' AS x"}, true, true},
      {Dialect::SQLite, {"DETACH x"}, false, false},
      // USE: a plain name or any quoted name switches; a listed keyword does not.
      {Dialect::MySQL, {"USE shop"}, true, true},
      {Dialect::MySQL, {"USE DEFAULT"}, false, false},
      {Dialect::PostgreSQL, {"use public"}, false, false},
      {Dialect::MySQL, {"USE `default`"}, true, true},
      {Dialect::PostgreSQL, {"USE \"public\""}, true, true},
      {Dialect::SqlServer, {"USE [default]"}, true, true},
      {Dialect::MySQL, {"USE \"shop\""}, false, false},  // a string in MySQL, not a name
      // A quoted TABLE is a name, not the keyword; a text that does not tokenize is skipped.
      {Dialect::PostgreSQL, {"CREATE \"TABLE\" t"}, false, false},
      {Dialect::PostgreSQL, {"'open", "DROP VIEW v"}, true, true},
      {Dialect::PostgreSQL, {"DROP TABLE t WHERE x = 'open", "CREATE INDEX i ON t (a)"}, false, true},
      {Dialect::PostgreSQL, {"SELECT 1", "CREATE", "DROP 1"}, false, false},
  };
  for (const Case& c : cases) {
    const DdlKind kind = classify_ddl_statements(c.dialect, c.sqls);
    // The first text names the failing row; the empty list has no sqls[0], so it must be tested
    // first.
    EXPECT_EQ(kind.table, c.table) << (c.sqls.empty() ? "" : c.sqls[0]);
    EXPECT_EQ(kind.suggest, c.suggest) << (c.sqls.empty() ? "" : c.sqls[0]);
  }
}

TEST(ClassifyDdl, CommandAnswersTheVerdictObject) {
  const std::vector<std::string> sqls{"CREATE INDEX i ON t (a)"};
  EXPECT_EQ(ddl_type_command("Turso", sqls), R"({"table":false,"suggest":true})");
}

}  // namespace
}  // namespace qx::query
