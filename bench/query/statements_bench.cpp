// Statement positions over a large SQLite dump, side by side with the splitter that the SQLite shell uses:
// lines are gathered until one holds a ";" and sqlite3_complete accepts the gathered text.
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "query/commands.h"
#include "query/statements.h"

namespace {

// A dump of about `bytes` bytes: tables with comments, a trigger, and rows whose strings hold ";", quotes,
// comment markers and text in several scripts.
std::string make_dump(std::size_t bytes) {
  std::string text =
      "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n"
      "CREATE TABLE \"odd;name\" (\n  id INTEGER PRIMARY KEY, -- the key; rowid alias\n"
      "  [br;acket] TEXT DEFAULT 'a;b', /* a ; in a comment */\n  price REAL\n);\n"
      "CREATE TRIGGER t AFTER INSERT ON \"odd;name\" BEGIN\n  UPDATE log SET n = n + 1;\nEND;\n";
  static constexpr const char* kWords[] = {
      "alpha",  "it''s",   "semi;colon", "-- not a comment", "/* nor this */", "naïve",
      "日本語", "ünïcødé", "x",          "multi\nline"};
  unsigned seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (std::size_t id = 1; text.size() < bytes; ++id) {
    text += "INSERT INTO \"odd;name\" VALUES(" + std::to_string(id) + ",'";
    for (unsigned w = 0, n = 1 + next() % 6; w < n; ++w)
      text += std::string(w ? " " : "") + kWords[next() % 10];
    text += "'," + std::to_string(next() % 1000) + "." + std::to_string(next() % 100) + ");\n";
  }
  return text + "COMMIT;\n";
}

// Only reads, so that statement_readonly must judge every statement: queries that name tables and
// columns after statement words.
std::string make_reads(std::size_t bytes) {
  std::string text;
  for (std::size_t id = 1; text.size() < bytes; ++id)
    text += "SELECT call, \"update\", 'a;b' FROM copy JOIN merge ON copy.id = merge.id WHERE create = " +
            std::to_string(id) + " AND x IN (1, (2), 3);\n";
  return text;
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::size_t complete_splitter(const std::string& text) {
  std::size_t statements = 0;
  std::string buffer;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + at, end - at);
    buffer.append(line);
    if (line.find(';') != std::string_view::npos && sqlite3_complete(buffer.c_str())) {
      ++statements;
      buffer.clear();
    }
    at = end;
  }
  return statements;
}

template <class F>
double best_seconds(F run) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

// Arguments, for profiling: the dump's size in MB (50), and "positions", "command", "splitter" or
// "readonly" to run only that once (readonly judges 100 MB of reads and prints the peak memory).
int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  if (argc > 2 && std::string_view(argv[2]) == "readonly") {
    const std::string reads = make_reads(megabytes << 20);
    const long before_kb = peak_rss_kb();
    const auto start = std::chrono::steady_clock::now();
    const bool read_only = qx::query::statement_readonly(qx::query::Dialect::PostgreSQL, reads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("statement_readonly of %.1f MB of reads: %s in %.3f s, peak RSS %ld kB (%ld kB before)\n",
                static_cast<double>(reads.size()) / (1 << 20), read_only ? "true" : "false", seconds,
                peak_rss_kb(), before_kb);
    return read_only ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  const std::string dump = make_dump(megabytes << 20);
  if (argc > 2 && std::string_view(argv[2]) == "positions") {
    std::size_t count = 0;
    qx::query::for_each_statement(dump, qx::query::rules(qx::query::Dialect::SQLite),
                                  [&](const qx::query::StatementPosition&) { ++count; });
    std::printf("statements: %zu\n", count);
    return EXIT_SUCCESS;
  }
  if (argc > 2 && std::string_view(argv[2]) == "command") {
    std::printf("reply bytes: %zu\n", qx::query::statements_position_command("SQLite", dump).size());
    return EXIT_SUCCESS;
  }
  if (argc > 2 && std::string_view(argv[2]) == "splitter") {
    std::printf("statements: %zu\n", complete_splitter(dump));
    return EXIT_SUCCESS;
  }
  const auto& sqlite = qx::query::rules(qx::query::Dialect::SQLite);
  std::size_t ours = 0, theirs = 0, reply_bytes = 0;
  const double split_s = best_seconds([&] {
    ours = 0;
    qx::query::for_each_statement(dump, sqlite, [&](const qx::query::StatementPosition&) { ++ours; });
  });
  const double theirs_s = best_seconds([&] { theirs = complete_splitter(dump); });
  const double command_s =
      best_seconds([&] { reply_bytes = qx::query::statements_position_command("SQLite", dump).size(); });
  const double mb = static_cast<double>(dump.size()) / (1 << 20);
  std::printf("text: %.1f MB, statements: ours %zu, sqlite3_complete %zu\n", mb, ours, theirs);
  std::printf("statement positions (located, not stored): %.3f s (%.0f MB/s)\n", split_s, mb / split_s);
  std::printf("sqlite3_complete splitter (counts only):   %.3f s (%.0f MB/s)\n", theirs_s, mb / theirs_s);
  std::printf("ratio (splitter time / ours): %.2f\n", theirs_s / split_s);
  std::printf("whole statements_position command with its %.1f MB JSON reply: %.3f s\n",
              static_cast<double>(reply_bytes) / (1 << 20), command_s);
  return ours == theirs ? EXIT_SUCCESS : EXIT_FAILURE;
}
