#pragma once
// What the batch-insert arms share. Each arm is its family adapter's batch_insert (db/adapter.h), defined in
// a file here (Databricks and Kestrune share one; the HTTP engines' and services' are beside their
// adapters); database_batch_insert (batch_insert.cpp) picks one by the connection's payload.

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/adapter.h"
#include "db/batch_insert/batch_insert.h"
#include "db/result_names.h"
#include "drivers/bridge.h"
#include "result/error.h"
#include "support/runtime.h"
#include "testdata/random.h"

namespace qx::db {

// The guard of an arm's blocking job: the adapter's errors and the generator's pass unchanged; anything else
// means the job itself broke.
constexpr auto batch_job_guard = [](auto&& fn) {
  try {
    return fn();
  } catch (const DatabaseError&) {
    throw;
  } catch (const testdata::BatchInsertError&) {
    throw;
  } catch (...) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::BlockingTask);
  }
};

// ---- Commit groups, shared by the arms whose statements run on a blocking thread ----
//
// One commit per statement made a million rows take minutes. A group runs statements inside one
// transaction, each under a savepoint, for about kCommitGroupSpan, then commits. A failed statement is
// rolled back to its savepoint and the group's earlier statements are committed before the failure is
// reported, so the outcome is the same as with a commit per statement.

inline constexpr std::chrono::milliseconds kCommitGroupSpan{1000};

struct CommitGroupTexts {
  std::string_view begin, savepoint, release, rollback_to, commit, rollback;
};

// exec(text) runs one text and throws on failure.
template <class Exec>
void run_commit_group(Exec&& exec, InsertStatementChunks& chunks, const CommitGroupTexts& t) {
  exec(t.begin);
  // Keeps what the group did before `failed` (the savepoint already rolled back when there is one), then
  // reports `failed`, whatever the commit does.
  auto keep_and_rethrow = [&](std::exception_ptr failed, bool to_savepoint) {
    try {
      if (to_savepoint) exec(t.rollback_to);
      exec(t.commit);
    } catch (...) {
      try {
        exec(t.rollback);
      } catch (...) {
      }
    }
    std::rethrow_exception(failed);
  };
  const auto until = std::chrono::steady_clock::now() + kCommitGroupSpan;
  for (;;) {
    std::optional<std::string> statement;
    try {
      statement = chunks.next_chunk();
    } catch (...) {
      keep_and_rethrow(std::current_exception(), false);
    }
    if (!statement) break;
    try {
      exec(t.savepoint);
    } catch (...) {
      keep_and_rethrow(std::current_exception(), false);
    }
    try {
      exec(*statement);
    } catch (...) {
      keep_and_rethrow(std::current_exception(), true);
    }
    try {
      exec(t.release);
    } catch (...) {
      keep_and_rethrow(std::current_exception(), true);
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  try {
    exec(t.commit);
  } catch (...) {
    try {
      exec(t.rollback);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace qx::db
