#pragma once
// The exchanges of the protocol over a buffered stream: the handshake, requests, reply headers and result
// sets. No locks and no time-outs here: the caller runs one exchange at a time and bounds them.

#include <asio.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestrune/codec.h"
#include "kestrune/stream.h"
#include "support/runtime.h"

namespace qx::kestrune {

struct KestruneRequest {
  RequestTag tag = RequestTag::Close;
  std::string_view sql;                // Execute and Query
  std::span<const std::string> batch;  // Batch, in order

  static KestruneRequest close() { return {RequestTag::Close, {}, {}}; }
  static KestruneRequest execute(std::string_view sql) { return {RequestTag::Execute, sql, {}}; }
  static KestruneRequest query(std::string_view sql) { return {RequestTag::Query, sql, {}}; }
  static KestruneRequest batch_of(std::span<const std::string> sqls) { return {RequestTag::Batch, {}, sqls}; }
};

// What a reply may hold besides its values, each of which kMaxPayload bounds: a hostile server could
// otherwise stream headers or an error text until memory runs out. SQLite itself allows at most 32767
// columns.
inline constexpr std::uint64_t kMaxColumns = 32767;
inline constexpr std::uint64_t kMaxHeaderText = std::uint64_t{1} << 20;     // a column's name or type
inline constexpr std::uint64_t kMaxHeadersTotal = std::uint64_t{64} << 20;  // all names and types together
inline constexpr std::uint64_t kMaxMessage = std::uint64_t{1} << 20;        // a server's error text

// A text of at most `limit` bytes that must be UTF-8 (KestruneError Utf8 otherwise).
asio::awaitable<std::string> read_string(BufferedStream& s, std::uint64_t limit);

// Greeting, login and open, flushing after the client nonce, the answer and the open request. The Argon2id
// step runs on the runtime's blocking pool; the password copy and the answer are wiped once sent.
asio::awaitable<void> handshake(BufferedStream& s, Runtime& runtime, std::string_view password,
                                std::string_view path, std::uint32_t open_flags);

// Writes the whole request and flushes it.
asio::awaitable<void> write_request(BufferedStream& s, const KestruneRequest& request);
// Returns on status 0; throws Server with the message on 1, Status on any other byte (reading nothing more).
asio::awaitable<void> read_reply(BufferedStream& s);
// Takes a result set's columns and values as they are read, in place of the result set keeping them.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void columns(const std::vector<KestruneColumn>& columns) = 0;
  // Views live only during the call. Must not throw: the reply is still being read.
  virtual void value(const KestruneValueView& value) = 0;
};

// Reads the whole result set before checking its counts, so a count mismatch leaves the stream in step.
// With a sink the values go to it and `values` stays empty.
asio::awaitable<KestruneResultSet> read_result_set(BufferedStream& s, ResultSink* sink = nullptr);

}  // namespace qx::kestrune
