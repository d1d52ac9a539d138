/*
 * Checks what opening a store does to a folder: creating it, reopening it, completing an older
 * database, and refusing a path, database or key file that cannot be used. Each of these tests
 * makes its own temporary folder and a Runtime, calls open_client_store, and then mostly judges
 * the result from outside the client, with raw SQL, file modes and file sizes. The last test needs
 * no store and checks only the form and uniqueness of new record ids.
 */
#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>

#include "store/error.h"
#include "store/key_file.h"
#include "store/queries.h"
#include "store/record.h"
#include "store_fixture.h"

namespace qx::store::testing {
namespace {

// Names starting with "sqlite_" are left out because SQLite adds such objects itself, for example
// the automatic index behind a TEXT primary key. Splitting at commas relies on no schema name
// holding one.
std::set<std::string> schema_objects(const std::filesystem::path& db) {
  std::set<std::string> names;
  auto all = raw_text(db, "SELECT group_concat(name, ',') FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  // group_concat over no rows is NULL, so the fallback gives empty text. The loop is then skipped
  // and the set is empty, rather than holding one empty name.
  std::string text = all.value_or("");
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    auto comma = text.find(',', start);
    // For "a,bc" the first pass takes one character and moves start to 2. The second finds no
    // comma, so the length is huge and substr clips it to the rest, "bc".
    names.insert(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// Compared as a whole set, so a missing object and an unexpected one both fail; a new schema
// object has to be added here too.
const std::set<std::string> kAllObjects = {"connection", "query", "history",  "dashboard", "storage",
                                           "provider",   "chat",  "chat_idx", "agent"};

// Neither "nested" nor "app" exists beforehand, so both levels have to be created, and both must
// be closed to group and others.
TEST(OpenStore, FirstStartCreatesPrivateFolderFileAndKeyWithEverySchemaObject) {
  TempFolder tmp;
  const auto folder = tmp.path() / "nested" / "app";
  Runtime runtime{1, 1};
  open_client_store(runtime, folder);

  EXPECT_EQ(schema_objects(folder / "data.db"), kAllObjects);
  EXPECT_EQ(file_mode(folder), 0700u);
  EXPECT_EQ(file_mode(tmp.path() / "nested"), 0700u);
  EXPECT_EQ(file_mode(folder / "data.db"), 0600u);
  EXPECT_EQ(file_mode(folder / kKeyFileName), 0600u);
  EXPECT_EQ(std::filesystem::file_size(folder / kKeyFileName), 32u);
}

// The key is written to an anonymous file and linked into place, so no temporary name ever exists; one left
// by an older start that was killed is removed once it is a minute old (a younger one may be in use).
TEST(OpenStore, KeyCreationLeavesNoTemporaryFileAndStaleOnesGo) {
  TempFolder tmp;
  const auto stale = tmp.path() / "data.key.tmp-0b6e8f62-6f0c-4a53-9d43-1f6a1b0c2d3e";
  const auto young = tmp.path() / "data.key.tmp-5d1c2f0e-8a3b-4c7d-9e6f-0a1b2c3d4e5f";
  std::ofstream(stale) << "partial";
  std::ofstream(young) << "partial";
  std::filesystem::last_write_time(stale,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  Runtime runtime{1, 1};
  open_client_store(runtime, tmp.path());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data.db", "data.key", young.filename().string()}));
}

TEST(OpenStore, SecondStartKeepsRowsAndKey) {
  TempFolder tmp;
  Runtime runtime{1, 1};
  std::string qid;
  SealingKey first_key;
  {
    // The inner block ends this handle before the second open, while the key and the qid outlive
    // it for comparison.
    Client client = open_client_store(runtime, tmp.path());
    first_key = client.sealing_key();
    qid = runtime.block_on(insert_query(client, "c1", "q", "select 1"));
  }
  Client again = open_client_store(runtime, tmp.path());
  EXPECT_EQ(again.sealing_key(), first_key);
  EXPECT_EQ(runtime.block_on(select_query_content(again, qid)), "select 1");
  EXPECT_EQ(schema_objects(tmp.path() / "data.db"), kAllObjects);
}

TEST(OpenStore, OlderFileWithThreeTablesGainsTheRestAndKeepsItsRows) {
  TempFolder tmp;
  raw_exec(
      tmp.path() / "data.db",
      "CREATE TABLE connection (cid TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, config BLOB NOT NULL, "
      "sort INTEGER NOT NULL);"
      "CREATE TABLE query (qid TEXT NOT NULL PRIMARY KEY, cid TEXT NOT NULL, name TEXT NOT NULL, "
      "content TEXT NOT NULL, created_at INTEGER NOT NULL);"
      // A table with other columns than the script's is left as it is.
      "CREATE TABLE history (hid TEXT PRIMARY KEY, legacy TEXT);"
      "INSERT INTO query VALUES ('q1', 'c1', 'old', 'select 2', 5);");
  Runtime runtime{1, 1};
  Client client = open_client_store(runtime, tmp.path());
  EXPECT_EQ(schema_objects(tmp.path() / "data.db"), kAllObjects);
  EXPECT_EQ(runtime.block_on(select_query_content(client, "q1")), "select 2");
  // sqlite_master keeps the text of the CREATE statement, so an equal string shows that the table
  // was neither altered nor dropped and made again.
  EXPECT_EQ(raw_text(tmp.path() / "data.db", "SELECT sql FROM sqlite_master WHERE name = 'history'"),
            "CREATE TABLE history (hid TEXT PRIMARY KEY, legacy TEXT)");
}

TEST(OpenStore, RefusesAFileThatIsNotADatabase) {
  TempFolder tmp;
  // The file must not be empty, since SQLite takes an empty file for a new database.
  std::ofstream(tmp.path() / "data.db") << std::string(4096, 'x');
  Runtime runtime{1, 1};
  try {
    open_client_store(runtime, tmp.path());
    FAIL() << "opened a file that is not a database";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreErrorKind::Database);
    EXPECT_STREQ(e.what(), "Local data database: file is not a database");
  }
}

TEST(OpenStore, RefusesAnUnwritableFolderAndAShortKeyFile) {
  TempFolder tmp;
  Runtime runtime{1, 1};
  // A regular file where the folder should be.
  std::ofstream(tmp.path() / "blocked") << "x";
  EXPECT_STORE_ERROR(open_client_store(runtime, tmp.path() / "blocked"),
                     "Local data database: unable to open database file");

  // A damaged key file is reported, never replaced: values sealed under it would be lost for good.
  std::ofstream(tmp.path() / kKeyFileName) << "short";
  EXPECT_STORE_ERROR(open_client_store(runtime, tmp.path()),
                     "Local data IO: key file data.key: holds 5 bytes, expected 32");
  // Still 5 bytes: the refused open wrote nothing over the key file.
  EXPECT_EQ(std::filesystem::file_size(tmp.path() / kKeyFileName), 5u);
}

TEST(RecordIds, AreVersionFourUuidsInLowerCase) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, which carry
  // the UUID variant bits.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = new_record_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace qx::store::testing
