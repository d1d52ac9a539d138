/*
 * Keeps queries as rows of the query table and moves their text between that table and files. The
 * database functions take their arguments by value, so the coroutine frame owns them while the
 * lambda given to with_db refers to them; the co_await must finish before the frame goes. Import
 * reads the file before it inserts, and export selects before it writes, so a failure in the first
 * half leaves the second undone. File work runs on the blocking pool, outside the database
 * callbacks.
 */
#include "store/queries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "store/history.h"
#include "store/record.h"
#include "support/replacing_file.h"
#include "support/utf8.h"

namespace qx::store {
namespace {

// Takes the error number as an argument because errno may change before the message is built.
// ENOENT, for example, reads "No such file or directory (os error 2)".
StoreError os_error(int err) {
  return io_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// Appends 64 KiB pieces until read reports the end, so the file's size need not be known
// beforehand. The descriptor is closed on both ways out of the loop.
std::string read_utf8_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal arrived before any byte was read; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw os_error(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, not per piece: a multi-byte character may be split between two
  // reads.
  if (!is_valid_utf8(text)) throw io_error("stream did not contain valid UTF-8");
  return text;
}

// Written beside the chosen file, which it replaces only once whole.
void write_file(const std::string& path, const std::string& content) {
  // Converted to the same error type that reading throws, so callers handle one kind of exception.
  try {
    ReplacingFile file(path);
    file.write(content);
    file.commit();
  } catch (const ReplacingFile::Error& e) {
    throw io_error(e.what());
  }
}

}  // namespace

std::string write_query_list(const std::vector<QueryListItem>& items) {
  // Starting from an array makes an empty list print as [] rather than null; the ordered type
  // keeps qid ahead of name.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back({{"qid", item.qid}, {"name", item.name}});
  return compact(out);
}

// Keeps the last component that names something, extension included: "/tmp/a.sql/" splits into
// "/", "tmp", "a.sql" and an empty part, and yields "a.sql".
std::string import_name(const std::string& path) {
  std::filesystem::path p(path);
  // Trailing separators and "." components do not name the file.
  std::string last;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    last = s;
  }
  // "a/.." ends on ".." and "/" on the root, neither of which names a file; an empty path or "."
  // leaves nothing at all.
  if (last.empty() || last == ".." || last == "/") return "Unknown file name";
  // File names may hold arbitrary bytes, while the name is saved and listed as text.
  return utf8_lossy(last);
}

asio::awaitable<std::string> insert_query(Client client, std::string cid, std::string name,
                                          std::string content) {
  // Made before the callback, so the same id can be bound there and returned afterwards.
  std::string qid = new_record_id();
  co_await client.with_db([&](Database& db) {
    db.prepare("INSERT INTO query (qid, cid, name, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, qid)
        .bind(2, cid)
        .bind(3, name)
        .bind(4, content)
        .bind(5, unix_millis_now())
        .run();
  });
  co_return qid;
}

asio::awaitable<std::string> select_query_content(Client client, std::string qid) {
  co_return co_await client.with_db([&](Database& db) {
    auto stmt = db.prepare("SELECT content FROM query WHERE qid = ?1");
    // step_one throws when no row matches, so the read below has a current row. The statement is a
    // named variable because it must outlive the step.
    stmt.bind(1, qid).step_one();
    return stmt.text("content");
  });
}

// An unknown qid matches no row and still succeeds. created_at is left alone, so editing does not
// move the query in the list.
asio::awaitable<void> update_query(Client client, std::string qid, std::string content) {
  co_await client.with_db([&](Database& db) {
    db.prepare("UPDATE query SET content = ?1 WHERE qid = ?2").bind(1, content).bind(2, qid).run();
  });
}

asio::awaitable<void> rename_query(Client client, std::string qid, std::string name) {
  co_await client.with_db([&](Database& db) {
    db.prepare("UPDATE query SET name = ?1 WHERE qid = ?2").bind(1, name).bind(2, qid).run();
  });
}

asio::awaitable<void> duplicate_query(Client client, std::string qid) {
  std::string copy = new_record_id();
  co_await client.with_db([&](Database& db) {
    // Copying inside SQL needs no separate read. An unknown qid selects nothing, so nothing is
    // inserted and no error is raised; the source's history is not copied.
    db.prepare(
          "\nINSERT INTO query (qid, cid, name, content, created_at)\n"
          "SELECT ?1, cid, CONCAT(name, ' Copy'), content, ?2 FROM query WHERE qid = ?3")
        .bind(1, copy)
        .bind(2, unix_millis_now())
        .bind(3, qid)
        .run();
  });
}

asio::awaitable<void> delete_query(Client client, std::string qid) {
  // One transaction: a failure between the two deletions must not leave a query without its history.
  co_await client.with_db([&](Database& db) {
    db.transaction([&] {
      delete_query_history_statement(db, qid);
      db.prepare("DELETE FROM query WHERE qid = ?1").bind(1, qid).run();
    });
  });
}

asio::awaitable<std::vector<QueryListItem>> query_list(Client client, std::string cid) {
  co_return co_await client.with_db([&](Database& db) {
    std::vector<QueryListItem> out;
    auto stmt = db.prepare("SELECT qid, name FROM query WHERE cid = ?1 ORDER BY created_at DESC");
    stmt.bind(1, cid);
    while (stmt.step(StoreErrorKind::Deserialize)) out.push_back({stmt.text("qid"), stmt.text("name")});
    return out;
  });
}

asio::awaitable<void> import_query(Client client, std::string cid, std::string path) {
  // Named rather than temporaries: GCC 12 may destroy a temporary with non-trivial members twice when it
  // lives across a co_await in the same full-expression.
  auto read = [path] { return read_utf8_file(path); };
  // An unreadable or non-UTF-8 file throws here, before a row exists.
  std::string content = co_await client.runtime().run_blocking(std::move(read));
  // The lambda took its own copy of path, so it is still intact for the name.
  auto insert = insert_query(client, cid, import_name(path), std::move(content));
  co_await std::move(insert);
}

asio::awaitable<void> export_query(Client client, std::string qid, std::string path) {
  auto select = select_query_content(client, qid);
  // An unknown qid throws here, before the target file is touched.
  std::string content = co_await std::move(select);
  auto write = [path, content = std::move(content)] { write_file(path, content); };
  co_await client.runtime().run_blocking(std::move(write));
}

}  // namespace qx::store
