/*
 * Gives the JSON reader one table per backup type, and reads a whole BackupConfig through them.
 * read_backup_config starts at the tagged table, where the name in the input picks a variant
 * index; the record at that index has its own table, which ties each key to a struct member. List
 * members all go through read_texts. The tables are function-local statics, built on first use and
 * shared by later reads. Keys, enum numbers and the element counts in the texts are kept in step
 * with the structs by hand.
 */
#include "backup/config.h"

#include <array>

#include "json/record.h"
#include "settings/describe.h"

namespace qx::json {

using backup::BackupFormat;
using backup::BackupStatement;

namespace {

// A text list: an array of strings.
std::vector<std::string> read_texts(Source& s) {
  // Checked before enter_array, so that a value of another shape is refused as it stands, with the
  // expected form named.
  if (s.peek() != Shape::Array) s.refuse("a sequence");
  std::vector<std::string> out;
  s.enter_array();
  try {
    // first is true for the opening call only, which lets next_element tell the start of the list
    // from the place after an element.
    for (bool first = true; s.next_element(first); first = false) out.push_back(s.take_string(kExpectString));
  } catch (Error& e) {
    // An error raised inside an element is handed to fail_in with the array shape before it goes
    // on. leave_array stands outside the try, so its own errors do not take this path.
    throw s.fail_in(Shape::Array, std::move(e));
  }
  s.leave_array(out.size());
  return out;
}

// The member pointer is a template argument, so the reading lambda captures nothing. The key is
// only a view: it must outlive the static table, as the string literals used here do.
template <class R, std::vector<std::string> R::*M>
FieldDesc<R> texts(std::string_view key) {
  return {key, Presence::Required, [](Source& s, R& r) { r.*M = read_texts(s); }, nullptr};
}

}  // namespace

// The numbers are the enumerators' values, so "Tar" stands for 2. postgres_args indexes its own
// format list with the same values; a reordered enum has to be followed in both places.
template <>
struct Describe<BackupFormat> {
  static const EnumDesc& names() {
    static constexpr std::string_view kNames[] = {"Plain", "Custom", "Tar"};
    static constexpr int kVariants[] = {0, 1, 2};
    static const EnumDesc d{{kNames, kVariants, 3}, kNames};
    return d;
  }
};

template <>
struct Describe<BackupStatement> {
  // The third name is written with a space, "Column Insert", unlike its enumerator ColumnInsert;
  // input must match the name listed here.
  static const EnumDesc& names() {
    static constexpr std::string_view kNames[] = {"Copy", "Insert", "Column Insert"};
    static constexpr int kVariants[] = {0, 1, 2};
    static const EnumDesc d{{kNames, kVariants, 3}, kNames};
    return d;
  }
};

template <>
struct Describe<backup::SqliteBackupConfig> {
  using R = backup::SqliteBackupConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct SqliteBackupConfig",
        "struct SqliteBackupConfig with 3 elements",
        {F::required<&R::sqlite3_path>("sqlite3_path"), F::required<&R::database_path>("database_path"),
         texts<R, &R::tables>("tables")}};
    return d;
  }
};

template <>
struct Describe<backup::DuckDbBackupConfig> {
  using R = backup::DuckDbBackupConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct DuckDbBackupConfig",
        "struct DuckDbBackupConfig with 3 elements",
        {F::required<&R::duckdb_path>("duckdb_path"), F::required<&R::database_path>("database_path"),
         texts<R, &R::tables>("tables")}};
    return d;
  }
};

// Only proxy may be left out. The password is required, unlike for MySQL and Redis, so a
// connection without one sends an empty text. A new field means changing the 15 in the text as
// well.
template <>
struct Describe<backup::PostgresBackupConfig> {
  using R = backup::PostgresBackupConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct PostgresBackupConfig",
        "struct PostgresBackupConfig with 15 elements",
        {F::required<&R::pg_dump_path>("pg_dump_path"), F::required<&R::host>("host"),
         F::required<&R::port>("port"), F::required<&R::username>("username"),
         F::required<&R::password>("password"), F::required<&R::database>("database"),
         F::required<&R::format>("format"), F::required<&R::statement>("statement"),
         texts<R, &R::schemas>("schemas"), texts<R, &R::exclude_schemas>("exclude_schemas"),
         texts<R, &R::tables>("tables"), texts<R, &R::exclude_tables>("exclude_tables"),
         texts<R, &R::flags>("flags"), F::required<&R::custom>("custom"), F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

// The password is optional because its absence has a meaning: backup_password_env then sets no
// variable, while an empty password still sets one.
template <>
struct Describe<backup::MySqlBackupConfig> {
  using R = backup::MySqlBackupConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct MySqlBackupConfig",
        "struct MySqlBackupConfig with 11 elements",
        {F::required<&R::mysqldump_path>("mysqldump_path"), F::required<&R::host>("host"),
         F::required<&R::port>("port"), F::required<&R::username>("username"),
         F::optional<&R::password>("password"), texts<R, &R::databases>("databases"),
         texts<R, &R::tables>("tables"), texts<R, &R::ignore_tables>("ignore_tables"),
         texts<R, &R::flags>("flags"), F::required<&R::custom>("custom"), F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

// Both switches are required once a tls object is given; leaving out the whole object is the way
// to say nothing about TLS.
template <>
struct Describe<backup::RedisBackupTlsConfig> {
  using R = backup::RedisBackupTlsConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct RedisBackupTlsConfig",
        "struct RedisBackupTlsConfig with 2 elements",
        {F::required<&R::enabled>("enabled"), F::required<&R::insecure>("insecure")}};
    return d;
  }
};

template <>
struct Describe<backup::RedisBackupConfig> {
  using R = backup::RedisBackupConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct RedisBackupConfig",
        "struct RedisBackupConfig with 7 elements",
        {F::required<&R::redis_cli_path>("redis_cli_path"), F::required<&R::host>("host"),
         F::required<&R::port>("port"), F::optional<&R::username>("username"),
         F::optional<&R::password>("password"), F::optional<&R::tls>("tls"),
         F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <>
struct Describe<backup::BackupConfig> {
  static const TaggedDesc& tagged() {
    using backup::kBackupKindCount, backup::kBackupKindNames;
    // Maps each name to the variant alternative at the same position: with five kinds this is 0,
    // 1, 2, 3, 4, so "MySQL" at position 3 selects MySqlBackupConfig. It holds because names and
    // variant both come from QX_BACKUP_KINDS in the same order.
    static constexpr auto kVariants = [] {
      std::array<int, kBackupKindCount> v{};
      for (std::size_t i = 0; i < kBackupKindCount; ++i) v[i] = static_cast<int>(i);
      return v;
    }();
    static constexpr std::array<std::string_view, kBackupKindCount> kUnit{};  // every kind carries a record
    static const TaggedDesc d{"adjacently tagged enum BackupConfig",
                              {kBackupKindNames, kVariants, kBackupKindCount},
                              kBackupKindNames,
                              kUnit};
    return d;
  }
};

}  // namespace qx::json

namespace qx::backup {

BackupConfig read_backup_config(json::Source& source) {
  return json::read_value<BackupConfig>(source);
}

}  // namespace qx::backup
