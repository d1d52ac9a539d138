// samples/ holds a data.key and a data.db written by an earlier build: two sealed connections and one
// sealed provider. Any change to the sealed layout, the key file or the tables that would hide the
// settings users already saved fails here.

#include "settings/write.h"
#include "store/connections.h"
#include "store/providers.h"
#include "store_fixture.h"

namespace qx::store::testing {
namespace {

namespace fs = std::filesystem;

TEST(StoredSamples, OpenWithTheirKeyAndReadBackExactlyWhatWasSaved) {
  TempFolder home;
  for (const char* name : {"data.db", "data.key"})
    fs::copy_file(fs::path(QX_STORE_SAMPLES) / name, home.path() / name);
  // The sample really is sealed: no setting appears in the file as text.
  EXPECT_EQ(
      raw_text(home.path() / "data.db", "SELECT COUNT(*) FROM connection WHERE instr(config, 'db.internal')"),
      "0");
  EXPECT_EQ(raw_text(home.path() / "data.db", "SELECT substr(config, 1, 11) FROM provider"), "{\"$sealed\":");

  Runtime runtime{1, 1};
  Client client = open_client_store(runtime, home.path());
  const auto connections = runtime.block_on(list_connections(client));
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].cid, "23f4ac51-dc6f-4a16-a514-707f7d2d7f64");
  EXPECT_EQ(connections[0].name, "Orders (primary)");
  EXPECT_EQ(
      settings::to_json(connections[0].config),
      R"({"type":"PostgreSQL","options":{"host":"db.internal","port":5433,"user":"app",)"
      R"("password":"s3cret-pässword","database":"orders","readonly":true,)"
      R"("initial":"SET search_path TO app","tls":{"mode":"VerifyFull","config":{"cert":null,"key":null,)"
      R"("ca":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"}},)"
      R"("proxy":{"type":"ssh","options":{"host":"bastion","port":2222,"user":"ops",)"
      R"("auth":{"type":"password","options":{"password":"tunnel-pw"}}}}}})");
  EXPECT_EQ(connections[1].cid, "ec1fa301-b66b-498c-9b3b-399d604c8bb5");
  EXPECT_EQ(settings::to_json(connections[1].config),
            R"({"type":"SQLite","options":{"path":"/home/user/notes.db","readonly":false,"initial":null}})");

  EXPECT_EQ(
      write_provider_list(runtime.block_on(provider_list(client))),
      R"([{"id":1,"name":"Work","config":{"apiKey":"sk-sample-key","baseUrl":"https://api.example.com/v1",)"
      R"("kind":"openai"},"models":["model-a","model-b"]}])");
}

}  // namespace
}  // namespace qx::store::testing
