// Files written whole or not at all, against real files in a temporary folder.
#include "support/replacing_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "support/utf8.h"
#include "testing/file_size_limit.h"
#include "testing/temp_folder.h"

namespace {

// Every sync of this program passes through here on its way to the C library's, so a test can see what was
// on disk at that moment.
std::function<void(int)> on_sync;

template <class Fn>
int forward_sync(const char* name, int fd) {
  if (on_sync) on_sync(fd);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
  return real(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
  return forward_sync<int (*)(int)>("fsync", fd);
}
extern "C" int fdatasync(int fd) {
  return forward_sync<int (*)(int)>("fdatasync", fd);
}

namespace qx {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for one test.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(ReplacingFile, TakesTheChosenNameOnlyOnCommit) {
  test_support::TempFolder folder("qx-replacing");
  const auto target = folder.file("dump.sql");
  std::ofstream(target) << "the previous file";
  {
    ReplacingFile file(target);
    file.write("new ");
    file.write("bytes");
    EXPECT_EQ(contents(target), "the previous file");
    EXPECT_EQ(names(folder.path()).size(), 2u);
    EXPECT_TRUE(file.temporary().starts_with(target + ".")) << file.temporary();
    EXPECT_TRUE(file.temporary().ends_with(".part")) << file.temporary();
    file.commit();
  }
  EXPECT_EQ(contents(target), "new bytes");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"dump.sql"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ReplacingFile, AnythingShortOfACommitLeavesTheFolderAsItWas) {
  test_support::TempFolder folder("qx-replacing");
  const auto target = folder.file("dump.sql");
  std::ofstream(target) << "the previous file";

  { ReplacingFile(target).write("dropped half way"); }
  EXPECT_EQ(contents(target), "the previous file");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"dump.sql"});

  {
    ReplacingFile file(target);
    const test_support::FileSizeLimit limit(4096);
    EXPECT_THROW(file.write(std::string(8192, 'x')), std::system_error);
  }
  EXPECT_EQ(contents(target), "the previous file");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"dump.sql"});

  // The target's name taken by a folder meanwhile: the rename fails and the temporary file goes.
  const auto taken = folder.file("taken");
  ReplacingFile file(taken);
  fs::create_directories(fs::path(taken) / "inside");
  file.write("x");
  EXPECT_THROW(file.commit(), ReplacingFile::Error);
  EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"dump.sql", "taken"}));
}

TEST(ReplacingFile, APlaceThatCannotHoldTheFileFailsAtOnce) {
  test_support::TempFolder folder("qx-replacing");
  std::ofstream(folder.file("plain")) << "x";
  ASSERT_EQ(::mkfifo(folder.file("unread").c_str(), 0600), 0);
  const std::pair<std::string, std::errc> cases[] = {
      {folder.file("missing/dump.sql"), std::errc::no_such_file_or_directory},
      {folder.file("plain/dump.sql"), std::errc::not_a_directory},
      // Past the folder's limit no file could ever take the name.
      {folder.file(std::string(256, 'n')), std::errc::filename_too_long},
      // A named pipe nobody reads: refused at once rather than waiting for a reader.
      {folder.file("unread"), std::errc::no_such_device_or_address},
  };
  for (const auto& [target, error] : cases) {
    try {
      ReplacingFile file(target);
      ADD_FAILURE() << target;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(error)) << target;
    }
  }
  EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"plain", "unread"}));
}

// A name up to the folder's limit can be written: the temporary name beside it is cut short to fit, never
// inside a character, and two of them still differ.
TEST(ReplacingFile, ANameAtTheLengthLimitIsWritten) {
  test_support::TempFolder folder("qx-replacing");
  const std::string two_byte = "\xc3\xa9";  // é
  std::string at_limit_multibyte;
  while (at_limit_multibyte.size() + two_byte.size() <= 254) at_limit_multibyte += two_byte;
  at_limit_multibyte += "x";
  const std::string cases[] = {std::string(243, 'a'), std::string(244, 'b'), std::string(250, 'c'),
                               std::string(255, 'd'), at_limit_multibyte};
  std::vector<std::string> expected;
  for (const auto& name : cases) {
    const auto target = folder.file(name);
    std::ofstream(target) << "old";
    ReplacingFile file(target);
    ReplacingFile other(target);
    EXPECT_NE(file.temporary(), other.temporary());
    const auto temporary = fs::path(file.temporary());
    EXPECT_EQ(temporary.parent_path(), folder.path()) << name.size();
    EXPECT_LE(temporary.filename().string().size(), 255u) << name.size();
    EXPECT_TRUE(temporary.filename().string().ends_with(".part"));
    EXPECT_TRUE(is_valid_utf8(temporary.filename().string())) << temporary;
    file.write(name);
    file.commit();
    EXPECT_EQ(contents(target), name) << name.size();
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(folder.path()), expected);
}

// A named pipe is written into, not replaced: its reader gets the bytes and it stays a pipe.
TEST(ReplacingFile, ANamedPipeIsWrittenIntoDirectly) {
  test_support::TempFolder folder("qx-replacing");
  const auto pipe = folder.file("to-compressor");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("to-compressor", folder.path() / "link");
  for (const char* target : {"to-compressor", "link"}) {
    // The reader is there first; it reads until every writer has closed (at once, if none ever opened).
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ReplacingFile file(folder.file(target));
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    std::string received;
    std::thread read([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    });
    const std::string bytes(300000, 'p');  // more than the pipe holds: the writes wait for the reader
    file.write(bytes);
    file.sync();
    file.commit();
    read.join();
    ::close(reader);
    EXPECT_TRUE(received == bytes) << target << ": " << received.size();
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  }
  EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"link", "to-compressor"}));
}

// Making one ignores SIGXFSZ where it is at its default, and keeps a handler someone else installed.
TEST(ReplacingFile, TheFileSizeSignalIsIgnoredUnlessSomeoneHandlesIt) {
  test_support::TempFolder folder("qx-replacing");
  struct sigaction saved {};
  ::sigaction(SIGXFSZ, nullptr, &saved);
  const auto handler_after = [&](sighandler_t before, const char* name) {
    ::signal(SIGXFSZ, before);
    { ReplacingFile file(folder.file(name)); }
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    return now.sa_handler;
  };
  static constexpr sighandler_t kOwnHandler = [](int) {};
  EXPECT_EQ(handler_after(kOwnHandler, "handled"), kOwnHandler);
  EXPECT_EQ(handler_after(SIG_DFL, "default"), SIG_IGN);
  ::sigaction(SIGXFSZ, &saved, nullptr);
}

// Under a file-size limit, with SIGXFSZ at its default (which would end the process), the write fails with
// the file's own error and no temporary file is left.
TEST(ReplacingFileDeathTest, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::TempFolder folder("qx-replacing");
  const auto target = folder.file("dump.sql");
  std::ofstream(target) << "the previous file";
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
          ReplacingFile file(target);
          file.write(std::string(8192, 'x'));
        } catch (const ReplacingFile::Error& e) {
          const bool kept = names(folder.path()) == std::vector<std::string>{"dump.sql"};
          std::fprintf(stderr, "%s; only the old file there: %d\n", e.what(), kept);
          std::_Exit(kept ? 0 : 1);
        }
        std::_Exit(2);
      },
      testing::ExitedWithCode(0),
      "Could not write .*dump.sql: File too large \\(the old file was kept\\); only the old file there: 1");
  EXPECT_EQ(contents(target), "the previous file");
}

// The temporary file is the user's alone while it is written, whatever mode is asked for; at the commit it
// takes the replaced file's permission bits, or, for a new file, the mode asked for less the umask.
TEST(ReplacingFile, AReplacedFileKeepsItsModeAndTheTemporaryFileIsPrivate) {
  const Umask umask(022);
  struct Case {
    std::optional<mode_t> existing;
    mode_t asked;
    mode_t expected;
  };
  const Case cases[] = {
      {0600, 0666, 0600},         {0640, 0644, 0640},         {0755, 0666, 0755},         {0444, 0600, 0444},
      {std::nullopt, 0666, 0644}, {std::nullopt, 0644, 0644}, {std::nullopt, 0600, 0600},
  };
  for (const auto& c : cases) {
    test_support::TempFolder folder("qx-replacing");
    const auto target = folder.file("secret.txt");
    if (c.existing) {
      std::ofstream(target) << "old";
      fs::permissions(target, static_cast<fs::perms>(*c.existing));
    }
    std::ostringstream what;
    what << std::oct;
    if (c.existing)
      what << "over a file of 0" << *c.existing;
    else
      what << "a new file";
    what << ", asked 0" << c.asked;
    ReplacingFile file(target, c.asked);
    file.write("new");
    EXPECT_EQ(mode_of(file.temporary()), 0600u) << what.str();
    file.commit();
    EXPECT_EQ(mode_of(target), c.expected) << what.str();
    EXPECT_EQ(contents(target), "new") << what.str();
  }
}

// A symbolic link is written through: the file it leads to (by a relative or absolute link, a chain of them,
// or one to a file yet to be made) is replaced, keeping its mode, and every link stays a link.
TEST(ReplacingFile, ALinkIsWrittenThroughAndStays) {
  const Umask umask(022);
  test_support::TempFolder folder("qx-replacing");
  fs::create_directories(folder.path() / "real");
  const auto real = folder.file("real/notes.txt");
  std::ofstream(real) << "old";
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real/notes.txt", folder.path() / "relative");
  fs::create_symlink(real, folder.path() / "absolute");
  fs::create_symlink("relative", folder.path() / "chain");
  fs::create_symlink("real/later.txt", folder.path() / "dangling");

  for (const char* link : {"relative", "absolute", "chain"}) {
    ReplacingFile file(folder.file(link));
    EXPECT_EQ(file.replaced(), real) << link;
    EXPECT_EQ(fs::path(file.temporary()).parent_path(), folder.path() / "real") << link;
    file.write(std::string("through ") + link);
    file.commit();
    EXPECT_TRUE(fs::is_symlink(folder.path() / link)) << link;
    EXPECT_EQ(contents(real), std::string("through ") + link);
    EXPECT_EQ(mode_of(real), 0600u) << link;
  }
  ReplacingFile file(folder.file("dangling"));
  file.write("made");
  file.commit();
  EXPECT_TRUE(fs::is_symlink(folder.path() / "dangling"));
  EXPECT_EQ(contents(folder.path() / "real" / "later.txt"), "made");
  EXPECT_EQ(mode_of(folder.file("real/later.txt")), 0644u);
  EXPECT_EQ(names(folder.path()),
            (std::vector<std::string>{"absolute", "chain", "dangling", "real", "relative"}));
  EXPECT_EQ(names(folder.path() / "real"), (std::vector<std::string>{"later.txt", "notes.txt"}));
}

// A folder, or a link to one, is refused when the file is made, before anything is written; so is a loop
// of links. The text names the file, and says an existing file was kept.
TEST(ReplacingFile, FoldersAndLoopsAreRefusedAtOnceAndFailuresNameTheFile) {
  test_support::TempFolder folder("qx-replacing");
  fs::create_directories(folder.path() / "folder");
  fs::create_symlink("folder", folder.path() / "to-folder");
  fs::create_symlink("loop-b", folder.path() / "loop-a");
  fs::create_symlink("loop-a", folder.path() / "loop-b");
  const std::pair<std::string, std::string> cases[] = {
      {folder.file("folder"), "Is a directory"},
      {folder.file("to-folder"), "Is a directory"},
      {folder.file("loop-a"), "Too many levels of symbolic links"},
  };
  for (const auto& [target, reason] : cases) {
    try {
      ReplacingFile file(target);
      ADD_FAILURE() << target;
    } catch (const ReplacingFile::Error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not write " + target + ": " + reason);
    }
  }
  EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"folder", "loop-a", "loop-b", "to-folder"}));
  EXPECT_TRUE(fs::is_empty(folder.path() / "folder"));

  // A full disk, over an existing file and a new one.
  const auto kept = folder.file("kept.sql");
  std::ofstream(kept) << "the previous file";
  for (const auto& target : {kept, folder.file("new.sql")}) {
    ReplacingFile file(target);
    const test_support::FileSizeLimit limit(4096);
    try {
      file.write(std::string(8192, 'x'));
      ADD_FAILURE() << target;
    } catch (const ReplacingFile::Error& e) {
      EXPECT_EQ(e.code(), std::errc::file_too_large);
      EXPECT_EQ(std::string(e.what()), "Could not write " + target + ": File too large" +
                                           (target == kept ? " (the old file was kept)" : ""));
    }
  }
  EXPECT_EQ(contents(kept), "the previous file");
}

// The bytes are on disk before the file takes the chosen name: the sync meets the temporary file whole while
// the target still holds the previous bytes.
TEST(ReplacingFile, TheDataIsSyncedBeforeTheRename) {
  test_support::TempFolder folder("qx-replacing");
  const auto target = folder.file("dump.sql");
  std::ofstream(target) << "the previous file";
  const std::string bytes(100000, 'n');
  ReplacingFile file(target);
  const std::string temporary = file.temporary();
  file.write(bytes);
  struct Seen {
    std::string file;
    long long size;
    bool target_was_previous;
  };
  std::vector<Seen> syncs;
  on_sync = [&](int fd) {
    char path[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    struct stat st {};
    ::fstat(fd, &st);
    syncs.push_back({std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0), st.st_size,
                     contents(target) == "the previous file"});
  };
  file.commit();
  on_sync = nullptr;
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].file, temporary);
  EXPECT_EQ(syncs[0].size, static_cast<long long>(bytes.size()));
  EXPECT_TRUE(syncs[0].target_was_previous);
  EXPECT_TRUE(contents(target) == bytes);
}

// Two writers to one name at once (two saves of one file, two exports to one path) each get a temporary
// file of their own: both commits succeed, the last one's bytes stay whole, and nothing is left beside them.
TEST(ReplacingFile, TwoWritersToOneNameDoNotCollide) {
  test_support::TempFolder folder("qx-replacing");
  const auto target = folder.file("export.csv");
  ReplacingFile first(target);
  ReplacingFile second(target);
  EXPECT_NE(first.temporary(), second.temporary());
  first.write("first writer's rows");
  second.write("second");
  first.commit();
  EXPECT_EQ(contents(target), "first writer's rows");
  second.commit();
  EXPECT_EQ(contents(target), "second");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"export.csv"});
}

}  // namespace
}  // namespace qx
