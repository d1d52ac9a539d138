/*
 * Ties each settings type to one descriptor that generic code can reach from the type alone.
 * Enumerations offer names(), records and variant payloads offer record(), and unions offer
 * tagged(). The levels work together: a union's table turns a name into a variant index, and a
 * variant with fields has a record of its own. Each body here builds its descriptor in a
 * function-local static on the first call, which C++ makes thread-safe, and later calls return the
 * same object. No call order is needed, but a specialisation must be declared before code uses
 * Describe for its type.
 */
#pragma once
// The reading and writing tables of every settings record, union and enumeration: field keys in
// declaration order, which fields are required, optional or defaulted, accepted names, and the
// texts that name each type in errors. The generic engine of json/record.h walks them.

#include <type_traits>

#include "json/record.h"
#include "settings/config.h"

namespace qx::json {

template <>
struct Describe<settings::PostgresTlsMode> {
  static const EnumDesc& names() {
    // kNames and kVariants are parallel: VerifyCa at position 4 goes with the 4 at the same
    // position below. Reordering one array alone would compile and silently change what a stored
    // mode means.
    static constexpr std::string_view kNames[] = {"Disabled", "Allow",    "Preferred",
                                                  "Required", "VerifyCa", "VerifyFull"};
    static constexpr int kVariants[] = {0, 1, 2, 3, 4, 5};
    // kNames is passed twice, as the accepted names and as the names indexed by variant. That
    // works only because each variant has one name and the indices run from 0 to 5 in order; an
    // alias would need a second array, as in TursoDatabaseConfig.
    static const EnumDesc d{{kNames, kVariants, 6}, kNames};
    return d;
  }
};

template <>
struct Describe<settings::MySqlTlsMode> {
  static const EnumDesc& names() {
    static constexpr std::string_view kNames[] = {"Required", "RequiredVerify", "Disabled"};
    // The numbering differs from PostgresTlsMode: Disabled is 2 here and 0 there, Required is 0
    // here and 3 there. An index has meaning only together with its enumeration.
    static constexpr int kVariants[] = {0, 1, 2};
    // The fourth value is an extra variant index that the other enumeration tables with a body
    // here leave out. Taking it from the enumerator keeps it right if Disabled moves, but
    // kVariants holds plain numbers and must then be changed by hand.
    static const EnumDesc d{{kNames, kVariants, 3, static_cast<int>(settings::MySqlTlsMode::Disabled)},
                            kNames};
    return d;
  }
};

template <>
struct Describe<settings::HttpProtocol> {
  static const EnumDesc& names() {
    // Lower case, unlike the TLS modes. Index 1 must remain HttpProtocol::Https, because
    // by_protocol in settings/defaults.cpp picks the port by that enumerator: for ClickHouse,
    // https gives 8443 and http gives 8123.
    static constexpr std::string_view kNames[] = {"http", "https"};
    static constexpr int kVariants[] = {0, 1};
    static const EnumDesc d{{kNames, kVariants, 2}, kNames};
    return d;
  }
};

template <>
struct Describe<settings::QuestDbProtocol> {
  static const EnumDesc& names() {
    static constexpr std::string_view kNames[] = {"pgwire"};
    static constexpr int kVariants[] = {0};
    static const EnumDesc d{{kNames, kVariants, 1}, kNames};
    return d;
  }
};

template <>
struct Describe<settings::SqlDatabaseKind> {
  // Declared without a body and not inline, so the program needs exactly one definition, in a
  // source file. As this is a full specialisation, that definition is written without a template
  // prefix.
  static const EnumDesc& names();
};

// ---- SSH tunnel ---------------------------------------------------------------------------------

template <>
struct Describe<settings::SshAuth::Password> {
  using R = settings::SshAuth::Password;
  static const RecordDesc<R>& record() {
    // The member is a template argument and the key a plain string. Renaming the member breaks the
    // build here, while renaming the key compiles and stops matching settings already stored.
    static const RecordDesc<R> d{
        "struct variant SshAuth::Password", "", {Fields<R>::required<&R::password>("password")}};
    return d;
  }
};

template <>
struct Describe<settings::SshAuth::Key> {
  using R = settings::SshAuth::Key;
  static const RecordDesc<R>& record() {
    // password is optional beside the key: an entry with a key and no password is complete,
    // whereas the Password variant requires the field of the same name.
    static const RecordDesc<R> d{
        "struct variant SshAuth::Key",
        "",
        {Fields<R>::required<&R::key>("key"), Fields<R>::optional<&R::password>("password")}};
    return d;
  }
};

template <>
struct Describe<settings::SshAuth::Agent> {
  using R = settings::SshAuth::Agent;
  static const RecordDesc<R>& record() {
    // The only field is optional, so choosing agent needs no further details.
    static const RecordDesc<R> d{
        "struct variant SshAuth::Agent", "", {Fields<R>::optional<&R::agent_endpoint>("agent_endpoint")}};
    return d;
  }
};

template <>
struct Describe<settings::SshAuth> {
  static const TaggedDesc& tagged() {
    static constexpr std::string_view kNames[] = {"password", "key", "agent"};
    // password is 0, key 1 and agent 2. These numbers must agree with the numbering of the
    // variants in settings::SshAuth, since the index is what connects a name with the record of
    // its variant.
    static constexpr int kVariants[] = {0, 1, 2};
    static constexpr std::string_view kUnit[] = {"", "", ""};
    static const TaggedDesc d{"adjacently tagged enum SshAuth", {kNames, kVariants, 3}, kNames, kUnit};
    return d;
  }
};

// port may be absent, and ssh_port then supplies 22; host, user and auth have no such fallback and
// are required.
template <>
struct Describe<settings::SshProxyConfig> {
  using R = settings::SshProxyConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // The second text states the number of fields as a literal, and nothing derives it from the
    // list. Adding a fifth field means changing 4 to 5 by hand, or the text gives a wrong count.
    // The same holds for the other records with such a text.
    static const RecordDesc<R> d{"struct SshProxyConfig",
                                 "struct SshProxyConfig with 4 elements",
                                 {F::required<&R::host>("host"), F::optional<&R::port>("port"),
                                  F::required<&R::user>("user"), F::required<&R::auth>("auth")}};
    return d;
  }
};

template <>
struct Describe<settings::ProxyConfig> {
  static const TaggedDesc& tagged() {
    static constexpr std::string_view kNames[] = {"ssh"};
    static constexpr int kVariants[] = {0};
    static constexpr std::string_view kUnit[] = {""};
    static const TaggedDesc d{"adjacently tagged enum ProxyConfig", {kNames, kVariants, 1}, kNames, kUnit};
    return d;
  }
};

// ---- TLS ------------------------------------------------------------------------------------------

template <>
struct Describe<settings::TlsConfig> {
  using R = settings::TlsConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // No key is required, so an object with none of the three is a complete TlsConfig.
    static const RecordDesc<R> d{
        "struct TlsConfig",
        "struct TlsConfig with 3 elements",
        {F::optional<&R::cert>("cert"), F::optional<&R::key>("key"), F::optional<&R::ca>("ca")}};
    return d;
  }
};

template <>
struct Describe<settings::PostgresTlsConfig> {
  using R = settings::PostgresTlsConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // Both keys are required whatever the mode: choosing Disabled does not allow config to be left
    // out.
    static const RecordDesc<R> d{"struct PostgresTlsConfig",
                                 "struct PostgresTlsConfig with 2 elements",
                                 {F::required<&R::mode>("mode"), F::required<&R::config>("config")}};
    return d;
  }
};

template <>
struct Describe<settings::MySqlTlsConfig> {
  using R = settings::MySqlTlsConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{"struct MySqlTlsConfig",
                                 "struct MySqlTlsConfig with 2 elements",
                                 {F::required<&R::mode>("mode"), F::required<&R::config>("config")}};
    return d;
  }
};

template <>
struct Describe<settings::RedisTlsConfig> {
  using R = settings::RedisTlsConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // Two required flags take the place of a mode name, so turning TLS off is written as enabled
    // false with the other two keys still present.
    static const RecordDesc<R> d{"struct RedisTlsConfig",
                                 "struct RedisTlsConfig with 3 elements",
                                 {F::required<&R::enabled>("enabled"), F::required<&R::insecure>("insecure"),
                                  F::required<&R::config>("config")}};
    return d;
  }
};

// ---- File databases -------------------------------------------------------------------------------

template <>
struct Describe<settings::SqliteConfig> {
  using R = settings::SqliteConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // readonly is required here and in SqlCipherConfig but defaulted in DuckDbConfig and
    // TursoConfig, so leaving it out is accepted there and not here.
    static const RecordDesc<R> d{"struct SqliteConfig",
                                 "struct SqliteConfig with 3 elements",
                                 {F::required<&R::path>("path"), F::required<&R::readonly>("readonly"),
                                  F::optional<&R::initial>("initial")}};
    return d;
  }
};

template <>
struct Describe<settings::DuckDbConfig> {
  using R = settings::DuckDbConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{"struct DuckDbConfig",
                                 "struct DuckDbConfig with 3 elements",
                                 {F::required<&R::path>("path"), F::defaulted<&R::readonly>("readonly"),
                                  F::optional<&R::initial>("initial")}};
    return d;
  }
};

template <>
struct Describe<settings::SqlCipherConfig> {
  using R = settings::SqlCipherConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{"struct SqlCipherConfig",
                                 "struct SqlCipherConfig with 4 elements",
                                 {F::required<&R::path>("path"), F::required<&R::readonly>("readonly"),
                                  F::required<&R::key>("key"), F::optional<&R::initial>("initial")}};
    return d;
  }
};

template <>
struct Describe<settings::TursoEncryptionConfig> {
  using R = settings::TursoEncryptionConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // A block with a cipher but no key, or the reverse, is incomplete. To go without encryption,
    // the Turso variant leaves out the whole block.
    static const RecordDesc<R> d{"struct TursoEncryptionConfig",
                                 "struct TursoEncryptionConfig with 2 elements",
                                 {F::required<&R::cipher>("cipher"), F::required<&R::key>("key")}};
    return d;
  }
};

template <>
struct Describe<settings::TursoDatabaseConfig::LibSQL> {
  using R = settings::TursoDatabaseConfig::LibSQL;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct variant TursoDatabaseConfig::LibSQL", "", {Fields<R>::required<&R::path>("path")}};
    return d;
  }
};

template <>
struct Describe<settings::TursoDatabaseConfig::Turso> {
  using R = settings::TursoDatabaseConfig::Turso;
  static const RecordDesc<R>& record() {
    // encryption exists only in this variant; LibSQL and Remote have no such key.
    static const RecordDesc<R> d{
        "struct variant TursoDatabaseConfig::Turso",
        "",
        {Fields<R>::required<&R::path>("path"), Fields<R>::optional<&R::encryption>("encryption")}};
    return d;
  }
};

template <>
struct Describe<settings::TursoDatabaseConfig::Remote> {
  using R = settings::TursoDatabaseConfig::Remote;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct variant TursoDatabaseConfig::Remote",
        "",
        {Fields<R>::required<&R::url>("url"), Fields<R>::required<&R::token>("token")}};
    return d;
  }
};

template <>
struct Describe<settings::TursoDatabaseConfig> {
  static const TaggedDesc& tagged() {
    // "file" is read as LibSQL but never written.
    static constexpr std::string_view kNames[] = {"file", "libsql", "turso", "remote"};
    // file and libsql both carry index 0, so an entry stored as file ends up as LibSQL. From there
    // on positions and indices differ: turso is at position 2 but is variant 1.
    static constexpr int kVariants[] = {0, 0, 1, 2};
    // Indexed by variant, not by position in kNames: variant 1 must give turso, while kNames[1] is
    // libsql. An entry read as file is therefore written back as libsql.
    static constexpr std::string_view kWritten[] = {"libsql", "turso", "remote"};
    static constexpr std::string_view kUnit[] = {"", "", ""};
    static const TaggedDesc d{
        "adjacently tagged enum TursoDatabaseConfig", {kNames, kVariants, 3}, kWritten, kUnit};
    return d;
  }
};

template <>
struct Describe<settings::TursoConfig> {
  using R = settings::TursoConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct TursoConfig",
        "struct TursoConfig with 3 elements",
        {F::required<&R::database>("database"), F::defaulted<&R::readonly>("readonly"),
         F::optional<&R::initial>("initial")}};
    return d;
  }
};

// ---- PostgreSQL and MySQL protocols ---------------------------------------------------------------

template <>
struct Describe<settings::PostgresConfig> {
  using R = settings::PostgresConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // host and port may be absent, and server_endpoint then gives localhost and 5432. tls is
    // required here, while MySqlConfig defaults it.
    static const RecordDesc<R> d{
        "struct PostgresConfig",
        "struct PostgresConfig with 9 elements",
        {F::optional<&R::host>("host"), F::optional<&R::port>("port"), F::required<&R::user>("user"),
         F::required<&R::password>("password"), F::required<&R::database>("database"),
         F::defaulted<&R::readonly>("readonly"), F::optional<&R::initial>("initial"),
         F::required<&R::tls>("tls"), F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <>
struct Describe<settings::QuestDbConfig> {
  using R = settings::QuestDbConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // Unlike PostgresConfig, this has a protocol key and neither database nor initial. With no
    // port set, server_endpoint uses 8812.
    static const RecordDesc<R> d{
        "struct QuestDbConfig",
        "struct QuestDbConfig with 8 elements",
        {F::required<&R::protocol>("protocol"), F::optional<&R::host>("host"), F::optional<&R::port>("port"),
         F::required<&R::user>("user"), F::required<&R::password>("password"),
         F::defaulted<&R::readonly>("readonly"), F::required<&R::tls>("tls"),
         F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <>
struct Describe<settings::MySqlConfig> {
  using R = settings::MySqlConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // Looser than PostgresConfig: password and database are optional and tls is defaulted, so user
    // is the only required key and an entry with nothing else is complete.
    static const RecordDesc<R> d{
        "struct MySqlConfig",
        "struct MySqlConfig with 9 elements",
        {F::optional<&R::host>("host"), F::optional<&R::port>("port"), F::required<&R::user>("user"),
         F::optional<&R::password>("password"), F::optional<&R::database>("database"),
         F::defaulted<&R::readonly>("readonly"), F::optional<&R::initial>("initial"),
         F::defaulted<&R::tls>("tls"), F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <>
struct Describe<settings::ManticoreSearchConfig> {
  using R = settings::ManticoreSearchConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // There are no user, password or database keys. readonly is required, not defaulted as in
    // MySqlConfig, so code that builds entries for both must write it here.
    static const RecordDesc<R> d{
        "struct ManticoreSearchConfig",
        "struct ManticoreSearchConfig with 6 elements",
        {F::optional<&R::host>("host"), F::optional<&R::port>("port"), F::required<&R::readonly>("readonly"),
         F::optional<&R::initial>("initial"), F::required<&R::tls>("tls"), F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

// ---- SQL Server -----------------------------------------------------------------------------------

template <>
struct Describe<settings::MsSqlAuthConfig::SqlServer> {
  using R = settings::MsSqlAuthConfig::SqlServer;
  static const RecordDesc<R>& record() {
    // User and password belong to this variant and not to MsSqlConfig, so an entry with integrated
    // login has no fields for them.
    static const RecordDesc<R> d{
        "struct variant MsSqlAuthConfig::SqlServer",
        "",
        {Fields<R>::required<&R::user>("user"), Fields<R>::required<&R::password>("password")}};
    return d;
  }
};

template <>
struct Describe<settings::MsSqlAuthConfig> {
  static const TaggedDesc& tagged() {
    static constexpr std::string_view kNames[] = {"sqlserver", "integrated"};
    static constexpr int kVariants[] = {0, 1};
    // Indexed by variant, like the names. integrated is the one variant here without fields, so it
    // has no record and its text comes from this table, while sqlserver is named by its own
    // record.
    static constexpr std::string_view kUnit[] = {"", "unit variant MsSqlAuthConfig::Integrated"};
    static const TaggedDesc d{
        "adjacently tagged enum MsSqlAuthConfig", {kNames, kVariants, 2}, kNames, kUnit};
    return d;
  }
};

template <>
struct Describe<settings::MsSqlConfig> {
  using R = settings::MsSqlConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // Unlike the PostgreSQL and MySQL records, this one has no tls or proxy key. An absent port
    // becomes 1433 in server_endpoint.
    static const RecordDesc<R> d{
        "struct MsSqlConfig",
        "struct MsSqlConfig with 6 elements",
        {F::optional<&R::host>("host"), F::optional<&R::port>("port"), F::required<&R::auth>("auth"),
         F::required<&R::database>("database"), F::defaulted<&R::readonly>("readonly"),
         F::optional<&R::initial>("initial")}};
    return d;
  }
};

// ---- HTTP analytic engines ------------------------------------------------------------------------

template <class Tag>
struct Describe<settings::BasicHttpEngineConfig<Tag>> {
  using R = settings::BasicHttpEngineConfig<Tag>;
  using F = Fields<R>;
  // Picks the error texts only; the field list is shared by both engines. A tag other than
  // ClickHouseTag gets the Databend texts, so a third engine would need a branch of its own.
  static constexpr bool kClickHouse = std::is_same_v<Tag, settings::ClickHouseTag>;
  static const RecordDesc<R>& record() {
    // host, user and database must be present but may be empty, and settings/defaults.cpp then
    // substitutes a value: an empty user becomes default for ClickHouse and root for Databend.
    // port works the other way and is left out to get its fallback. The template keyword is needed
    // because F depends on Tag; without it the compiler would not read required as a template
    // name.
    static const RecordDesc<R> d{
        kClickHouse ? "struct ClickHouseConfig" : "struct DatabendConfig",
        kClickHouse ? "struct ClickHouseConfig with 8 elements" : "struct DatabendConfig with 8 elements",
        {F::template required<&R::protocol>("protocol"), F::template required<&R::host>("host"),
         F::template optional<&R::port>("port"), F::template required<&R::user>("user"),
         F::template required<&R::password>("password"), F::template required<&R::database>("database"),
         F::template required<&R::readonly>("readonly"), F::template optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <class Tag>
struct Describe<settings::TrinoPasswordAuth<Tag>> {
  using R = settings::TrinoPasswordAuth<Tag>;
  static const RecordDesc<R>& record() {
    // One template serves both engines, yet each instantiation has its own static, so the Trino
    // and Presto texts do not mix.
    static const RecordDesc<R> d{std::is_same_v<Tag, settings::TrinoTag>
                                     ? "struct variant TrinoAuth::Password"
                                     : "struct variant PrestoAuth::Password",
                                 "",
                                 {Fields<R>::template required<&R::password>("password")}};
    return d;
  }
};

template <class Tag>
struct Describe<settings::TrinoJwtAuth<Tag>> {
  using R = settings::TrinoJwtAuth<Tag>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{std::is_same_v<Tag, settings::TrinoTag> ? "struct variant TrinoAuth::Jwt"
                                                                         : "struct variant PrestoAuth::Jwt",
                                 "",
                                 {Fields<R>::template required<&R::token>("token")}};
    return d;
  }
};

template <class Tag>
struct Describe<settings::BasicTrinoAuth<Tag>> {
  static const TaggedDesc& tagged() {
    static constexpr bool kTrino = std::is_same_v<Tag, settings::TrinoTag>;
    static constexpr std::string_view kNames[] = {"none", "password", "jwt"};
    static constexpr int kVariants[] = {0, 1, 2};
    // Only variant 0, none, needs a unit text, as password and jwt carry fields and are named by
    // their own records.
    static constexpr std::string_view kUnit[] = {
        kTrino ? "unit variant TrinoAuth::None" : "unit variant PrestoAuth::None", "", ""};
    static const TaggedDesc d{
        kTrino ? "adjacently tagged enum TrinoAuth" : "adjacently tagged enum PrestoAuth",
        {kNames, kVariants, 3},
        kNames,
        kUnit};
    return d;
  }
};

template <class Auth>
struct Describe<settings::BasicTrinoConfig<Auth>> {
  using R = settings::BasicTrinoConfig<Auth>;
  using F = Fields<R>;
  // Compares the auth type and not a tag, because BasicTrinoConfig is parameterised on Auth.
  // Comparing with TrinoTag here would still compile but would label Trino errors as Presto.
  static constexpr bool kTrino = std::is_same_v<Auth, settings::TrinoAuth>;
  static const RecordDesc<R>& record() {
    // catalog and schema are required, unlike in DatabricksConfig. An absent port becomes 443 for
    // https and 8080 for http in server_endpoint.
    static const RecordDesc<R> d{
        kTrino ? "struct TrinoConfig" : "struct PrestoConfig",
        kTrino ? "struct TrinoConfig with 10 elements" : "struct PrestoConfig with 10 elements",
        {F::template required<&R::protocol>("protocol"), F::template required<&R::host>("host"),
         F::template optional<&R::port>("port"), F::template required<&R::user>("user"),
         F::template required<&R::auth>("auth"), F::template required<&R::catalog>("catalog"),
         F::template required<&R::schema>("schema"),
         F::template required<&R::allow_invalid_certs>("allow_invalid_certs"),
         F::template required<&R::readonly>("readonly"), F::template optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <>
struct Describe<settings::BigQueryAuth::JsonKey> {
  using R = settings::BigQueryAuth::JsonKey;
  static const RecordDesc<R>& record() {
    // content is optional, so an entry can select jsonkey and carry no key text; code that uses
    // the key must handle its absence.
    static const RecordDesc<R> d{
        "struct variant BigQueryAuth::JsonKey", "", {Fields<R>::optional<&R::content>("content")}};
    return d;
  }
};

template <>
struct Describe<settings::BigQueryAuth> {
  static const TaggedDesc& tagged() {
    static constexpr std::string_view kNames[] = {"jsonkey"};
    static constexpr int kVariants[] = {0};
    static constexpr std::string_view kUnit[] = {""};
    static const TaggedDesc d{"adjacently tagged enum BigQueryAuth", {kNames, kVariants, 1}, kNames, kUnit};
    return d;
  }
};

template <>
struct Describe<settings::BigQueryConfig> {
  using R = settings::BigQueryConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct BigQueryConfig",
        "struct BigQueryConfig with 4 elements",
        {F::optional<&R::project_id>("project_id"), F::optional<&R::dataset>("dataset"),
         F::required<&R::auth>("auth"), F::required<&R::readonly>("readonly")}};
    return d;
  }
};

template <>
struct Describe<settings::DatabricksAuth::Token> {
  using R = settings::DatabricksAuth::Token;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct variant DatabricksAuth::Token", "", {Fields<R>::required<&R::token>("token")}};
    return d;
  }
};

template <>
struct Describe<settings::DatabricksAuth> {
  static const TaggedDesc& tagged() {
    static constexpr std::string_view kNames[] = {"token"};
    static constexpr int kVariants[] = {0};
    static constexpr std::string_view kUnit[] = {""};
    static const TaggedDesc d{"adjacently tagged enum DatabricksAuth", {kNames, kVariants, 1}, kNames, kUnit};
    return d;
  }
};

template <>
struct Describe<settings::DatabricksConfig> {
  using R = settings::DatabricksConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // host is required because server_endpoint uses it unchanged, with no fallback. An absent port
    // becomes 443 for https and 80 for http.
    static const RecordDesc<R> d{
        "struct DatabricksConfig",
        "struct DatabricksConfig with 10 elements",
        {F::required<&R::protocol>("protocol"), F::required<&R::host>("host"), F::optional<&R::port>("port"),
         F::required<&R::http_path>("http_path"), F::required<&R::auth>("auth"),
         F::optional<&R::catalog>("catalog"), F::optional<&R::schema>("schema"),
         F::required<&R::allow_invalid_certs>("allow_invalid_certs"), F::required<&R::readonly>("readonly"),
         F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

// ---- HTTP SQL services ----------------------------------------------------------------------------

template <>
struct Describe<settings::RqliteConfig> {
  using R = settings::RqliteConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // https is a flag here, not a protocol name, and it does not affect the fallback port. user
    // and password are optional separately, so this table accepts one without the other.
    static const RecordDesc<R> d{
        "struct RqliteConfig",
        "struct RqliteConfig with 8 elements",
        {F::required<&R::https>("https"), F::optional<&R::host>("host"), F::optional<&R::port>("port"),
         F::optional<&R::user>("user"), F::optional<&R::password>("password"),
         F::required<&R::allow_invalid_certs>("allow_invalid_certs"), F::required<&R::readonly>("readonly"),
         F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <>
struct Describe<settings::KestruneConfig> {
  using R = settings::KestruneConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // path and password are required, host and port are not: server_endpoint fills in localhost
    // and 4567. There is no user key.
    static const RecordDesc<R> d{
        "struct KestruneConfig",
        "struct KestruneConfig with 7 elements",
        {F::optional<&R::host>("host"), F::optional<&R::port>("port"), F::required<&R::path>("path"),
         F::required<&R::password>("password"), F::required<&R::readonly>("readonly"),
         F::optional<&R::initial>("initial"), F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <>
struct Describe<settings::CloudflareD1Config> {
  using R = settings::CloudflareD1Config;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // api_origin is the only optional key, and code that uses it must handle its absence.
    // R2SqlConfig and WorkersAnalyticsEngineConfig have no counterpart.
    static const RecordDesc<R> d{
        "struct CloudflareD1Config",
        "struct CloudflareD1Config with 5 elements",
        {F::required<&R::account_id>("account_id"), F::required<&R::database_id>("database_id"),
         F::required<&R::api_token>("api_token"), F::optional<&R::api_origin>("api_origin"),
         F::required<&R::readonly>("readonly")}};
    return d;
  }
};

template <>
struct Describe<settings::WorkersAnalyticsEngineConfig> {
  using R = settings::WorkersAnalyticsEngineConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct WorkersAnalyticsEngineConfig",
        "struct WorkersAnalyticsEngineConfig with 3 elements",
        {F::required<&R::account_id>("account_id"), F::required<&R::api_token>("api_token"),
         F::required<&R::readonly>("readonly")}};
    return d;
  }
};

template <>
struct Describe<settings::R2SqlConfig> {
  using R = settings::R2SqlConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct R2SqlConfig",
        "struct R2SqlConfig with 4 elements",
        {F::required<&R::account_id>("account_id"), F::required<&R::bucket_name>("bucket_name"),
         F::required<&R::api_token>("api_token"), F::required<&R::readonly>("readonly")}};
    return d;
  }
};

// ---- Key-value and object stores ------------------------------------------------------------------

template <>
struct Describe<settings::CloudflareKvConfig> {
  using R = settings::CloudflareKvConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // debug_string in settings/debug.cpp spells out these same four fields by hand and replaces
    // api_token with a fixed text. A field added here does not appear there by itself, and a
    // secret one must be redacted there as well.
    static const RecordDesc<R> d{
        "struct CloudflareKvConfig",
        "struct CloudflareKvConfig with 4 elements",
        {F::required<&R::account_id>("account_id"), F::required<&R::api_token>("api_token"),
         F::required<&R::default_namespace>("default_namespace"), F::required<&R::readonly>("readonly")}};
    return d;
  }
};

template <>
struct Describe<settings::RedisConfig> {
  using R = settings::RedisConfig;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // username and password are optional separately. tls is required even for a connection without
    // TLS, which is expressed by enabled being false inside it.
    static const RecordDesc<R> d{
        "struct RedisConfig",
        "struct RedisConfig with 7 elements",
        {F::optional<&R::host>("host"), F::optional<&R::port>("port"), F::optional<&R::username>("username"),
         F::optional<&R::password>("password"), F::required<&R::readonly>("readonly"),
         F::required<&R::tls>("tls"), F::optional<&R::proxy>("proxy")}};
    return d;
  }
};

template <>
struct Describe<settings::S3Config> {
  using R = settings::S3Config;
  using F = Fields<R>;
  static const RecordDesc<R>& record() {
    // All seven keys must be present, region and default_bucket included; this table offers no
    // default for an entry that lacks one.
    static const RecordDesc<R> d{
        "struct S3Config",
        "struct S3Config with 7 elements",
        {F::required<&R::access_key>("access_key"), F::required<&R::secret_key>("secret_key"),
         F::required<&R::endpoint>("endpoint"), F::required<&R::region>("region"),
         F::required<&R::default_bucket>("default_bucket"),
         F::required<&R::list_all_buckets>("list_all_buckets"), F::required<&R::readonly>("readonly")}};
    return d;
  }
};

// ---- The envelope ---------------------------------------------------------------------------------

template <>
struct Describe<settings::ConnectionConfig> {
  // Without a body for the same reason as names() of SqlDatabaseKind: exactly one source file must
  // define it. A definition placed in this header without inline would break linking once two
  // source files include it.
  static const TaggedDesc& tagged();
};

}  // namespace qx::json
