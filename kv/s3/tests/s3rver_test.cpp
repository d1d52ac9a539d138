// The S3 store against an S3-compatible server (testing/s3rver, started here on a free port): paging, the
// 512 KiB line of `get`, uploads and downloads byte for byte, compressed objects, metadata and a refused
// access key. The server checks access keys but computes no version 4 signature, so it takes any secret:
// a wrong secret is refused only by the fake of s3_store_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kv/s3/s3_store.h"
#include "kv/testing/store_calls.h"
#include "net/http_client.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace qx::kv {
namespace {

using test_support::TempFolder;

// node start.mjs DATA_DIR BUCKET..., which prints "port N" and lives until its standard input closes.
class S3rver {
 public:
  S3rver(const std::string& data_dir, const std::vector<std::string>& buckets) {
    install();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The server makes its continuation tokens with DES, which Node's OpenSSL 3 offers only through the
    // legacy provider: without it every truncated listing answers 500 InternalError.
    std::vector<std::string> args{QX_NODE, "--openssl-legacy-provider",
                                  std::string(QX_S3RVER_DIR) + "/start.mjs", data_dir};
    args.insert(args.end(), buckets.begin(), buckets.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QX_NODE, &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("port ", 0) != 0) throw std::runtime_error("s3rver did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~S3rver() {
    ::close(stdin_);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // The locked packages, installed once (one test executable at a time).
  static void install() {
    const std::string dir = QX_S3RVER_DIR;
    const std::string command =
        "cd '" + dir +
        "' && flock node_modules.lock sh -c "
        "'[ -d node_modules/s3rver ] || npm ci --no-audit --no-fund --loglevel=error' >&2";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("npm ci failed in " + dir);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class S3rverTest : public ::testing::Test, protected StoreCalls {
 protected:
  void SetUp() override {
    server = std::make_unique<S3rver>(data.path().string(), std::vector<std::string>{"bkt", "other"});
  }
  KvDatabasePtr store(std::string access_key = "S3RVER") {
    return open_s3_store(
        settings::S3Config{std::move(access_key), "S3RVER", server->endpoint(), "", "bkt", true, false});
  }
  void put(const KvDatabasePtr& s, const std::string& key, std::string bytes) {
    KvInput input;
    input.value = InputValue{GenericValue{Bytes(bytes.begin(), bytes.end())}};
    run(s->set("bkt", Key::text(key), std::move(input)));
  }

  TempFolder data{"qx-s3rver"};
  TempFolder files{"qx-s3-files"};
  std::unique_ptr<S3rver> server;
};

TEST_F(S3rverTest, KeysArePagedByContinuationToken) {
  auto s = store();
  for (int i = 0; i < 250; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%03d", i);
    put(s, key, "v");
  }
  std::vector<std::size_t> sizes;
  std::vector<std::string> listed;
  std::optional<Cursor> cursor;
  do {
    KeysPage page = run(s->keys("bkt", cursor, 100, std::nullopt));
    sizes.push_back(page.keys.size());
    for (const auto& k : page.keys) listed.push_back(k.str());
    cursor = page.cursor;
  } while (cursor && sizes.size() < 10);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  ASSERT_EQ(listed.size(), 250u);
  EXPECT_EQ(listed.front(), "k000");
  EXPECT_EQ(listed.back(), "k249");
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_EQ(run(s->keys("bkt", std::nullopt, 100, std::string("k24"))).keys.size(), 10u);
}

TEST_F(S3rverTest, AnUnknownAccessKeyIsRefused) {
  EXPECT_EQ(failure(store("NOT-A-KEY")->keys("bkt", std::nullopt, 100, std::nullopt)),
            "Error: Status: 403, Source: service error: InvalidAccessKeyId: The AWS Access Key Id you "
            "provided does "
            "not exist in our records.");
}

TEST_F(S3rverTest, AnObjectStoredCompressedComesBackAsStored) {
  // Stored by a plain upload with its Content-Encoding; gzip of three lines of text.
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x2e\xc9\x2f\x4a\x4d\x51\x48\xce\xcf\x2d\x28\x4a\x2d\x2e"
      "\x4e\x4d"
      "\xd1\x51\xc8\x4e\x2d\x28\x41\x12\xe0\x2a\xa6\x8a\x12\x00\x51\xd1\xb2\x78\x69\x00\x00\x00",
      49);
  net::HttpClient http(rt.executor());
  net::HttpRequest upload{"PUT",
                          server->endpoint() + "/bkt/notes.txt",
                          {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}},
                          gzip,
                          std::nullopt};
  auto response = rt.block_on(http.send(std::move(upload)));
  ASSERT_EQ(response.status(), 200);

  auto s = store();
  const Bytes stored(gzip.begin(), gzip.end());
  const KvOutput out = run(s->get("bkt", Key::text("notes.txt")));
  EXPECT_EQ(out.value, GenericValue{stored});
  EXPECT_EQ(out.s3->raw.at("content_encoding"), "gzip");
  EXPECT_EQ(run(s->get_content("bkt", Key::text("notes.txt"))), GenericValue{stored});
  const std::string target = files.file("notes.txt.gz");
  run(s->download_content("bkt", Key::text("notes.txt"), target));
  EXPECT_TRUE(read_file(target) == gzip);
}

TEST_F(S3rverTest, GetReadsContentBelowHalfAMebibyteOnly) {
  auto s = store();
  const std::string below = random_bytes(524287, 1), at = random_bytes(524288, 2);
  put(s, "below", below);
  put(s, "at", at);
  put(s, "text", "héllo");
  put(s, "empty", "");

  const KvOutput b = run(s->get("bkt", Key::text("below")));
  ASSERT_TRUE(b.value);
  EXPECT_EQ(std::get<GenericValue::Bytes>(b.value->value), Bytes(below.begin(), below.end()));
  const KvOutput a = run(s->get("bkt", Key::text("at")));
  EXPECT_EQ(a.value, std::nullopt);
  EXPECT_EQ(a.s3->content_length, 524288);
  EXPECT_EQ(a.s3->raw.at("content_length"), "524288");
  EXPECT_TRUE(a.s3->raw.at("e_tag"));
  EXPECT_TRUE(a.s3->raw.at("last_modified"));
  EXPECT_EQ(run(s->get("bkt", Key::text("text"))).value, GenericValue{std::string("héllo")});
  EXPECT_EQ(run(s->get("bkt", Key::text("empty"))).value, GenericValue{std::string()});
  EXPECT_EQ(run(s->get_content("bkt", Key::text("at"))).value.index(), GenericValue::Bytes);
  EXPECT_EQ(failure(s->get("bkt", Key::text("missing")))
                .rfind("Error: Status: 404, Source: service error: NoSuchKey", 0),
            0u);
}

TEST_F(S3rverTest, UploadAndDownloadAreByteForByte) {
  auto s = store();
  const std::string content = random_bytes(3 * 1024 * 1024 + 17, 3);
  const std::string source = files.file("photo.JPG");
  std::ofstream(source, std::ios::binary) << content;

  const RunCommandResult done =
      run(s->run_command("bkt", "set 'dir/a b+c=.jpg' from '" + source + "'", false));
  EXPECT_EQ(done.value.index(), RunCommandResult::Done);
  const KvOutput info = run(s->get("bkt", Key::text("dir/a b+c=.jpg")));
  EXPECT_EQ(info.s3->content_type, "image/jpeg");
  EXPECT_EQ(info.s3->content_length, static_cast<std::int64_t>(content.size()));

  // Over a longer file: exactly the object's bytes remain.
  const std::string target = files.file("out.bin");
  std::ofstream(target, std::ios::binary) << std::string(content.size() + 1000, 'z');
  run(s->download_content("bkt", Key::text("dir/a b+c=.jpg"), target));
  EXPECT_TRUE(read_file(target) == content);

  // A missing key neither creates nor truncates the file.
  EXPECT_EQ(failure(s->download_content("bkt", Key::text("missing"), target)).rfind("Error: Status: 404", 0),
            0u);
  EXPECT_TRUE(read_file(target) == content);
  const std::string fresh = files.file("fresh.bin");
  EXPECT_NE(failure(s->download_content("bkt", Key::text("missing"), fresh)), "<succeeded>");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(failure(s->download_content("bkt", Key::text("dir/a b+c=.jpg"), files.file("no/such/dir/x"))),
            "IO error: Could not write " + files.file("no/such/dir/x") + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(files.file("no")));

  // Keys that a path could misread stay keys of their own.
  put(s, "../up", "one");
  put(s, "a/./b", "two");
  EXPECT_EQ(run(s->get("bkt", Key::text("../up"))).value, GenericValue{std::string("one")});
  EXPECT_EQ(run(s->get("bkt", Key::text("a/./b"))).value, GenericValue{std::string("two")});
  EXPECT_EQ(failure(s->get("bkt", Key::text("up"))).rfind("Error: Status: 404", 0), 0u);

  run(s->remove("bkt", Key::text("dir/a b+c=.jpg")));
  run(s->remove("bkt", Key::text("never there")));
  EXPECT_EQ(failure(s->get("bkt", Key::text("dir/a b+c=.jpg"))).rfind("Error: Status: 404", 0), 0u);
}

// A HEAD of the object: one that exists is there whatever its bytes, and neither a missing key nor a key
// that is only a prefix of others counts.
TEST_F(S3rverTest, ExistsAsksTheServerForTheObjectsHead) {
  auto s = store();
  put(s, "docs/bin", std::string("A\0B\xff\xfe\x43\x80\x65nd", 10));  // "A\0B\xff\xfeC\x80end"
  put(s, "docs/empty", "");
  EXPECT_TRUE(run(s->exists("bkt", Key::text("docs/bin"))));
  EXPECT_TRUE(run(s->exists("bkt", Key::text("docs/empty"))));
  EXPECT_FALSE(run(s->exists("bkt", Key::text("docs"))));
  EXPECT_FALSE(run(s->exists("bkt", Key::text("docs/missing"))));
  EXPECT_FALSE(run(s->exists("other", Key::text("docs/bin"))));
  EXPECT_EQ(failure(store("NOT-A-KEY")->exists("bkt", Key::text("docs/bin"))),
            "Error: Status: 403, Source: service error: unhandled reply 403 Forbidden");
}

TEST_F(S3rverTest, MetadataAndTypeComeBackWithTheObject) {
  auto s = store();
  KvInput input;
  input.value = InputValue{GenericValue{std::string("{\"a\":1}")}};
  input.s3 = S3Data{std::nullopt, "application/json", {{"owner", "ann"}, {"stage", "test"}}, {}};
  run(s->set("bkt", Key::text("doc.json"), input));
  const KvOutput out = run(s->get("bkt", Key::text("doc.json")));
  EXPECT_EQ(out.s3->content_type, "application/json");
  EXPECT_EQ(out.s3->metadata, (std::map<std::string, std::string>{{"owner", "ann"}, {"stage", "test"}}));
  EXPECT_EQ(out.value, GenericValue{std::string("{\"a\":1}")});
}

}  // namespace
}  // namespace qx::kv
