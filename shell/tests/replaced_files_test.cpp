// Every writer of a file the user names, over real files: an S3 download (from a fake service that records
// each request), the query and test-data exports and backups (through the command router, the backup's tool a
// script), and the shell's file writes. A replaced file keeps its mode, a link is written through and stays,
// a device is written into where it is, and a folder is refused before anything starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "commands/testing/backup_helpers.h"
#include "engines/testing/fake_server.h"
#include "kv/s3/s3_store.h"
#include "kv/testing/store_calls.h"
#include "shell/paths.h"

namespace qx::shell {
namespace {

namespace fs = std::filesystem;
using commands::testing::Harness;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Writer {
  std::string name;
  // Writes the writer's bytes to the path; answers the failure's text, or nothing.
  std::function<std::optional<std::string>(const std::string&)> write;
  std::string bytes;
  // Whether the writer has started anything beyond the file (a request, a tool).
  std::function<bool()> started;
};

class ReplacedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_umask_ = ::umask(022);
    const auto handler = s3.answered();
    s3.server().Get(".*", handler);
    s3.answer_with([](const httplib::Request&, httplib::Response& res) {
      res.set_content("the object's bytes", "application/octet-stream");
    });
    s3.start();
  }
  void TearDown() override { ::umask(saved_umask_); }

  std::vector<Writer> writers() {
    const auto qid =
        nlohmann::json::parse(h.ok("create_query", R"({"cid":"c","name":"q","content":"select 'exported'"})"))
            .get<std::string>();
    const auto marker = h.folder.path() / "tool-started";
    const auto tool =
        commands::testing::tool_script(h, "touch '" + marker.string() + "'; printf 'dumped rows'");
    const auto failure = [](const commands::testing::Answer& answer) -> std::optional<std::string> {
      if (std::holds_alternative<commands::JsonReply>(answer.reply)) return std::nullopt;
      return answer.error();
    };
    return {
        {"S3 download",
         [this](const std::string& path) -> std::optional<std::string> {
           auto store =
               kv::open_s3_store(kv::s3::S3ClientConfig{"AKID", "secret", "", s3.url("")}, true, "d");
           const auto error =
               kv::kv_failure(h.runtime, store->download_content("bkt", kv::Key::text("o"), path));
           if (error == "<succeeded>") return std::nullopt;
           return error;
         },
         "the object's bytes", [this] { return !s3.seen().empty(); }},
        {"query export",
         [=, this](const std::string& path) {
           return failure(h.call("export_query", nlohmann::json{{"qid", qid}, {"path", path}}.dump()));
         },
         "select 'exported'", [] { return false; }},
        {"test-data export",
         [=, this](const std::string& path) {
           const auto options = nlohmann::json::parse(
               R"({"entry":"t","count":1,"columns":[{"name":"c","values":[{"type":"Custom","options":{"value":"v","raw":false}}]}]})");
           return failure(h.call("sql_export_batch_insert",
                                 nlohmann::json{{"path", path}, {"options", options}}.dump()));
         },
         "INSERT INTO t (c)\nVALUES\n('v');", [] { return false; }},
        {"shell file write", [](const std::string& path) { return write_file(path, "the page's text"); },
         "the page's text", [] { return false; }},
        {"backup",
         [=, this](const std::string& path) -> std::optional<std::string> {
           const auto started =
               h.call("start_backup",
                      commands::testing::start_args(commands::testing::sqlite_config(tool, "a.db"), path));
           if (auto error = failure(started)) return error;
           const auto id = static_cast<std::uint32_t>(std::stoul(started.ok()));
           const auto events = commands::testing::finished_events(h, "main", id);
           if (!commands::testing::has(events, "stdoutcompleted")) return ::testing::PrintToString(events);
           return std::nullopt;
         },
         "dumped rows", [=] { return fs::exists(marker); }},
    };
  }

  Harness h;
  engines::testing::FakeEngine s3;
  test_support::TempFolder files{"qx-replaced"};
  mode_t saved_umask_ = 0;
};

// A file of mode 0600 stays 0600 when it is replaced (the umask would make a new one 0644); a new file gets
// the writer's usual mode.
TEST_F(ReplacedFiles, AReplacedFileKeepsItsMode) {
  for (const auto& w : writers()) {
    const auto target = files.path() / (w.name + ".private");
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(w.write(target.string()), std::nullopt) << w.name;
    EXPECT_EQ(contents(target), w.bytes) << w.name;
    EXPECT_EQ(mode_of(target), 0600u) << w.name;

    const auto fresh = files.path() / (w.name + ".new");
    EXPECT_EQ(w.write(fresh.string()), std::nullopt) << w.name;
    // The shell's files are private; the others get what the umask leaves of 0666.
    EXPECT_EQ(mode_of(fresh), w.name == "shell file write" ? 0600u : 0644u) << w.name;
  }
  for (const auto& name : names(files.path())) EXPECT_FALSE(name.ends_with(".part")) << name;
}

// A symbolic link is written through: the file it names is replaced (keeping its mode) and the link stays.
TEST_F(ReplacedFiles, ALinkStaysAndTheFileItNamesIsReplaced) {
  for (const auto& w : writers()) {
    const auto dir = files.path() / w.name;
    fs::create_directories(dir / "real");
    const auto real = dir / "real" / "file";
    std::ofstream(real) << "old";
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(fs::path("real") / "file", dir / "link");
    EXPECT_EQ(w.write((dir / "link").string()), std::nullopt) << w.name;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link"))) << w.name;
    EXPECT_EQ(contents(real), w.bytes) << w.name;
    EXPECT_EQ(mode_of(real), 0640u) << w.name;
    EXPECT_EQ(names(dir / "real"), std::vector<std::string>{"file"}) << w.name;
  }
}

// A device is written into, never replaced by a file, also through a link. The node is made here with the
// numbers of the null device, so nothing reaches a real device and the machine's own nodes stay untouched.
TEST_F(ReplacedFiles, ADeviceIsWrittenIntoAndStays) {
  const auto probe = files.path() / "probe";
  if (::mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  fs::remove(probe);
  for (const auto& w : writers()) {
    const auto dir = files.path() / w.name;
    fs::create_directories(dir);
    ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    fs::create_symlink("null", dir / "link");
    for (const char* target : {"null", "link"}) {
      EXPECT_EQ(w.write((dir / target).string()), std::nullopt) << w.name << ": " << target;
      struct stat st {};
      ASSERT_EQ(::lstat((dir / "null").c_str(), &st), 0) << w.name;
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << w.name << ": " << target << ": mode " << std::oct << st.st_mode;
      EXPECT_EQ(st.st_rdev, makedev(1, 3)) << w.name << ": " << target;
      EXPECT_EQ(names(dir), (std::vector<std::string>{"link", "null"})) << w.name << ": " << target;
    }
  }
}

// A folder given as the target (or a link to one) is refused before any request is sent or any tool starts,
// and the folder is left as it was.
TEST_F(ReplacedFiles, AFolderIsRefusedBeforeAnythingStarts) {
  for (const auto& w : writers()) {
    const auto dir = files.path() / w.name;
    fs::create_directories(dir / "folder");
    fs::create_symlink("folder", dir / "to-folder");
    for (const char* target : {"folder", "to-folder"}) {
      const auto error = w.write((dir / target).string());
      EXPECT_NE(error.value_or("(written)").find("Is a directory"), std::string::npos)
          << w.name << ": " << target << ": " << error.value_or("(written)");
      EXPECT_FALSE(w.started()) << w.name << ": " << target;
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder")) << w.name;
    EXPECT_EQ(names(dir), (std::vector<std::string>{"folder", "to-folder"})) << w.name;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "to-folder"))) << w.name;
  }
}

}  // namespace
}  // namespace qx::shell
