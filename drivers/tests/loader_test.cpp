// The loader against an HTTPS origin on 127.0.0.1 that counts its requests. The driver file is the fake
// driver library of the bridge tests; the manifest is the test's own.

#include "drivers/loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "drivers/driver_error.h"
#include "drivers/verified_files.h"
#include "net/testing/cert_factory.h"
#include "net/testing/http_server.h"
#include "support/crypto.h"
#include "support/hex.h"

namespace qx::drivers {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string digest(const std::string& bytes) {
  return hex_encode(sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

class DriverLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qx-loader-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    library = read_file(QX_FAKE_DRIVER);
    body = library;
    server.server().Get("/base/drivers/libfake-x86_64-unknown-linux-gnu-1.so",
                        [this](const httplib::Request&, httplib::Response& res) {
                          if (stall) server.gate().wait();
                          if (status != 200) {
                            res.status = status;
                            return;
                          }
                          res.set_content(body, "application/octet-stream");
                        });
    server.start();
    settings.origin = "https://127.0.0.1:" + std::to_string(server.port()) + "/base";
    settings.folder = folder / "data" / "drivers";
    settings.manifest = {{"fake", "1", library.size(), digest(library), ""}};
    settings.trusted_roots_pem = ca.certificate_pem();
  }
  void TearDown() override { fs::remove_all(folder); }

  DriverLibrary load_library() {
    asio::io_context io;
    auto future = asio::co_spawn(io, load_driver_library("fake", settings), asio::use_future);
    io.run();
    return future.get();
  }

  // The loaded library, or the error's text.
  std::string load() {
    try {
      DriverLibrary lib = load_library();
      return dlsym(lib->handle, "qx_query") ? "loaded" : "loaded without qx_query";
    } catch (const DriverError& e) {
      return e.what();
    }
  }

  fs::path file() const { return settings.folder / "libfake.so"; }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(settings.folder))
      names.push_back(e.path().filename().string());
    return names;
  }
  // A new file, as the loader makes one: a library loaded from the old one stays mapped, and rewriting that
  // file in place would change its code.
  void place(const std::string& bytes) {
    fs::create_directories(settings.folder);
    fs::remove(file());
    std::ofstream(file(), std::ios::binary) << bytes;
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  }

  net::testing::TestCa ca;
  net::testing::TestHttpServer server{ca.issue("127.0.0.1", {"IP:127.0.0.1"})};
  fs::path folder;
  std::string library, body;
  int status = 200;
  bool stall = false;
  LoaderSettings settings;
};

TEST_F(DriverLoader, AMatchingFileLoadsWithoutARequestAnOtherOneIsFetchedAgain) {
  place(library);
  EXPECT_EQ(load(), "loaded");
  EXPECT_EQ(server.requests(), 0);

  // Another version, or damaged: of another size, or of the same size with one byte changed.
  std::string flipped = library;
  flipped[flipped.size() / 2] ^= 0x01;
  int requests = 0;
  for (const std::string& stale : {library + "stale", flipped}) {
    place(stale);
    EXPECT_EQ(load(), "loaded");
    EXPECT_EQ(server.requests(), ++requests);
    EXPECT_EQ(read_file(file()), library);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"libfake.so"});
  }
}

// The whole digest decides: one that differs from the file's in its last hex digit alone refuses both the
// file already in the folder and the download.
TEST_F(DriverLoader, ADigestDifferingInItsLastDigitIsRefused) {
  std::string near = digest(library);
  near.back() = near.back() == '0' ? '1' : '0';
  settings.manifest = {{"fake", "1", library.size(), near, ""}};
  place(library);
  EXPECT_EQ(load(), "Database driver: SHA256 checksum does not match the expected value");
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(load(), "Database driver: SHA256 checksum does not match the expected value");
  EXPECT_EQ(server.requests(), 2);
}

TEST_F(DriverLoader, AFirstDownloadMakesAPrivateFolder) {
  EXPECT_EQ(load(), "loaded");
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(fs::status(settings.folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DriverLoader, RefusedDownloadsKeepNothingAndAreTriedAgain) {
  const std::string url = settings.origin + "/drivers/libfake-x86_64-unknown-linux-gnu-1.so";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"missing", 404, "",
       "Download driver failed(404 Not Found): " + url + ". The driver fake (" +
           url.substr(url.rfind('/') + 1) + ", " + std::to_string(library.size()) + " bytes, SHA-256 " +
           digest(library) + ") could not be fetched from " + settings.origin +
           ". To use it without fetching, put that file at " + file().string() +
           ", owned by you and writable by you alone, and connect again."},
      {"wrong bytes", 200, std::string(library.size(), 'x'),
       "Database driver: SHA256 checksum does not match the expected value"},
      {"longer than the manifest says", 200, library + library,
       "Database driver: SHA256 checksum does not match the expected value"},
      {"shorter", 200, library.substr(0, 100),
       "Database driver: SHA256 checksum does not match the expected value"},
  };
  int requests = 0;
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    EXPECT_EQ(load(), c.error) << c.what;
    EXPECT_EQ(server.requests(), ++requests) << c.what;
    EXPECT_FALSE(fs::exists(settings.folder) && !fs::is_empty(settings.folder)) << c.what;
  }
  status = 200;
  body = library;
  EXPECT_EQ(load(), "loaded");
  EXPECT_EQ(server.requests(), ++requests);
}

TEST_F(DriverLoader, TwoLoadsAtOnceDownloadOnce) {
  asio::io_context io;
  auto a = asio::co_spawn(io, load_driver_library("fake", settings), asio::use_future);
  auto b = asio::co_spawn(io, load_driver_library("fake", settings), asio::use_future);
  io.run();
  EXPECT_EQ(a.get()->handle, b.get()->handle);
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(DriverLoader, FilesTheLoaderRefuses) {
  // A folder path that cannot be read: Io, and no download.
  const fs::path blocker = folder / "not-a-folder";
  fs::create_directories(folder);
  std::ofstream(blocker) << "x";
  const auto kept = settings.folder;
  settings.folder = blocker / "drivers";
  EXPECT_EQ(load(), "Load driver error(IO): Not a directory (os error 20)");
  settings.folder = kept;

  // A symbolic link, even to the right file.
  fs::create_directories(settings.folder);
  std::ofstream(folder / "real.so", std::ios::binary) << library;
  fs::create_symlink(folder / "real.so", file());
  EXPECT_EQ(load(), "Driver error: refusing " + file().string() + ": it is a symbolic link");
  fs::remove(file());

  // A file others may write to.
  place(library);
  fs::permissions(file(), fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(load(), "Driver error: refusing " + file().string() + ": writable by other users");
  EXPECT_EQ(server.requests(), 0);

  // The right digest of something that is no library: the dynamic loader's text.
  const std::string text = "not a library\n";
  settings.manifest = {{"fake", "1", text.size(), digest(text), ""}};
  place(text);
  const std::string error = load();
  EXPECT_TRUE(error.starts_with("Driver error: /proc/self/fd/")) << error;
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(DriverLoader, UnreachableAndSilentOrigins) {
  settings.origin = "https://127.0.0.1:1";
  std::string error = load();
  EXPECT_TRUE(error.starts_with("Download driver failed(HTTP): kind=connect, cause=")) << error;
  EXPECT_NE(error.find("url=https://127.0.0.1:1/drivers/libfake-x86_64-unknown-linux-gnu-1.so"),
            std::string::npos)
      << error;

  // Offline: which driver, from where, and where a file brought by hand is taken from. One put there is used.
  const DriverFile engine{"duckdb-engine", "1.5.6", library.size(), digest(library), ""};
  settings.manifest = {engine};
  auto load_engine = [&]() -> std::string {
    asio::io_context io;
    auto future = asio::co_spawn(io, load_driver_library("duckdb-engine", settings), asio::use_future);
    io.run();
    try {
      return future.get()->handle ? "loaded" : "no handle";
    } catch (const DriverError& e) {
      return e.what();
    }
  };
  const fs::path by_hand = settings.folder / "libduckdb-engine.so";
  error = load_engine();
  EXPECT_TRUE(error.starts_with("Download driver failed(HTTP): kind=connect, cause=")) << error;
  EXPECT_TRUE(
      error.ends_with(". The DuckDB driver's engine (libduckdb-engine-x86_64-unknown-linux-gnu-1.5.6.so, " +
                      std::to_string(library.size()) + " bytes, SHA-256 " + digest(library) +
                      ") could not be fetched from https://127.0.0.1:1. To use it without fetching, put that "
                      "file at " +
                      by_hand.string() +
                      ", owned by you and writable by you alone, and connect "
                      "again."))
      << error;
  settings.origin = "file://" + (folder / "no-tree").string();
  error = load_engine();
  EXPECT_TRUE(
      error.starts_with("Load driver error(IO): No such file or directory (os error 2). The DuckDB driver's "
                        "engine (libduckdb-engine-x86_64-unknown-linux-gnu-1.5.6.so, "))
      << error;
  std::ofstream(by_hand, std::ios::binary) << library;
  EXPECT_EQ(load_engine(), "loaded");
  fs::remove(by_hand);
  settings.manifest = {{"fake", "1", library.size(), digest(library), ""}};

  settings.origin = "https://127.0.0.1:" + std::to_string(server.port()) + "/base";
  settings.idle_limit = std::chrono::milliseconds(300);
  stall = true;
  error = load();
  server.gate().open();
  EXPECT_TRUE(error.starts_with("Download driver failed(HTTP): kind=timeout")) << error;
  EXPECT_FALSE(fs::exists(file()));

  settings.origin = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(load(), "Driver error: the driver origin must be an https:// or file:// address");
}

// A thread that called into a driver may end after the library's last handle has gone, and code of the
// library then runs as it ends: the library stays loaded.
TEST_F(DriverLoader, ALibraryOutlivesItsHandlesForTheThreadsThatCalledIt) {
  place(library);
  std::promise<void> called, dropped;
  std::thread caller;
  int (*ended)() = nullptr;
  {
    DriverLibrary lib = load_library();
    auto keep = reinterpret_cast<void (*)()>(dlsym(lib->handle, "fake_keep_thread_state"));
    ended = reinterpret_cast<int (*)()>(dlsym(lib->handle, "fake_thread_states_ended"));
    ASSERT_TRUE(keep && ended);
    caller = std::thread([&, keep] {
      keep();
      called.set_value();
      dropped.get_future().wait();
    });
    called.get_future().wait();
  }
  dropped.set_value();
  caller.join();
  EXPECT_EQ(ended(), 1);
}

// A record beside a file that was digested vouches for it in a later process while nothing about the file
// changed; a change that keeps the size and the modification time still has it digested again.
TEST_F(DriverLoader, ARecordVouchesForAnUnchangedFileOnly) {
  EXPECT_EQ(load(), "loaded");  // downloaded into a private folder, digested, recorded
  EXPECT_EQ(server.requests(), 1);
  const fs::path record = verified_record_path(file());
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(fs::status(record).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // One byte flipped in place (the last one: section headers, which the loaded copy never reads), and the
  // modification time put back.
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  const int fd = ::open(file().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const char flipped = static_cast<char>(library.back() ^ 1);
  ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(library.size() - 1)), 1);
  ::close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
  EXPECT_EQ(load(), "loaded");
  EXPECT_EQ(server.requests(), 2);  // digested, refused, fetched again
  EXPECT_EQ(read_file(file()), library);

  // A record that matches the file as it is now is trusted without a digest, whatever the file holds, but
  // only in a folder closed to others: here bytes of the right size that are no library.
  const auto place_vouched_for = [&] {
    place(std::string(library.size(), 'x'));
    struct stat now {};
    ASSERT_EQ(::stat(file().c_str(), &now), 0);
    std::ofstream(record, std::ios::trunc)
        << now.st_dev << ' ' << now.st_ino << ' ' << now.st_size << ' ' << now.st_mtim.tv_sec << ' '
        << now.st_mtim.tv_nsec << ' ' << now.st_ctim.tv_sec << ' ' << now.st_ctim.tv_nsec << ' '
        << settings.manifest[0].sha256 << '\n';
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
  };
  place_vouched_for();
  fs::permissions(settings.folder, fs::perms::group_exec, fs::perm_options::add);
  EXPECT_EQ(load(), "loaded");  // digested, refused, fetched again
  EXPECT_EQ(server.requests(), 3);

  place_vouched_for();
  fs::permissions(settings.folder, fs::perms::owner_all);
  const std::string error = load();
  EXPECT_TRUE(error.starts_with("Driver error: /proc/self/fd/")) << error;
  EXPECT_EQ(server.requests(), 3);
}

TEST_F(DriverLoader, AFileOriginTreeIsCopiedThroughTheSameChecks) {
  const fs::path tree = folder / "tree";
  fs::create_directories(tree / "drivers");
  std::ofstream(tree / "drivers" / "libfake-x86_64-unknown-linux-gnu-1.so", std::ios::binary) << library;
  settings.origin = "file://" + tree.string();
  EXPECT_EQ(load(), "loaded");
  EXPECT_EQ(read_file(file()), library);
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace qx::drivers
