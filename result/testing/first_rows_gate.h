#pragma once
// A running query's first rows against a fake that sends its first rows, then holds the rest back until they
// have been delivered: the fake's thread calls hold() between the two. The rows are wanted from the start, so
// the first row alone is sent as soon as it has been read.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "result/encode.h"
#include "result/first_rows.h"

namespace qx::result::testing {

class FirstRowsGate {
 public:
  FirstRowsGate() { first->want(); }

  // The fake's thread: waits until the first rows were delivered (at most 10 s, which fails the test).
  void hold() {
    reached_ = true;
    if (shown_.wait_for(std::chrono::seconds(10)) == std::future_status::ready) held_ = true;
  }
  bool reached() const { return reached_; }
  bool shown_before_the_rest() const { return held_; }
  std::vector<Bytes> documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
  }

  std::shared_ptr<FirstRows> first = std::make_shared<FirstRows>([this](ByteBuffer document) {
    std::lock_guard lock(mutex_);
    documents_.emplace_back(document.begin(), document.end());
    if (documents_.size() == 1) delivered_.set_value();
  });

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> documents_;
  std::promise<void> delivered_;
  std::shared_future<void> shown_ = delivered_.get_future().share();
  std::atomic<bool> reached_{false}, held_{false};
};

// A query document's columns (everything before its "rows" key) and its rows' bytes.
struct DocumentParts {
  Bytes head, rows;
};
inline DocumentParts parts_of(std::span<const std::uint8_t> document) {
  const Bytes rows_key = {13, 4, 'r', 'o', 'w', 's'};
  const Bytes affected_key = {13, 13, 'r', 'o', 'w', 's', '_', 'a', 'f', 'f', 'e', 'c', 't', 'e', 'd'};
  auto at = std::search(document.begin(), document.end(), rows_key.begin(), rows_key.end());
  DocumentParts parts{{document.begin(), at}, {}};
  if (at == document.end()) return parts;
  at += static_cast<std::ptrdiff_t>(rows_key.size());
  at += *at == 19 ? 2 : *at == 20 ? 3 : 5;  // the rows array's header
  parts.rows = {at, std::search(at, document.end(), affected_key.begin(), affected_key.end())};
  return parts;
}

// One document came before the rest of the rows: the reply's columns and the first of its rows.
inline void expect_first_rows_of(const FirstRowsGate& gate, const ByteBuffer& reply) {
  EXPECT_TRUE(gate.reached()) << "the fake never held its rows back";
  EXPECT_TRUE(gate.shown_before_the_rest());
  const auto documents = gate.documents();
  ASSERT_EQ(documents.size(), 1u);
  const DocumentParts first = parts_of(documents[0]), all = parts_of(reply.span());
  EXPECT_EQ(first.head, all.head);
  EXPECT_FALSE(first.rows.empty());
  EXPECT_LT(first.rows.size(), all.rows.size());
  EXPECT_TRUE(std::equal(first.rows.begin(), first.rows.end(), all.rows.begin()));
}

}  // namespace qx::result::testing
