#pragma once
// How long a Redis server may take with its replies: before the first byte, between bytes, and in all once a
// reply has begun. No I/O here: the connection asks these with the times and byte counts it sees.

#include <chrono>
#include <cstdint>
#include <optional>

#include "kv/error.h"
#include "kv/redis/resp.h"

namespace qx::kv::redis {

// How long a server may take. Tests shorten them.
struct Waits {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds response_timeout{500};
  // The most that replies count as owing for their first-byte allowance: the largest value Redis holds (a
  // string or bulk of 512 MiB). A size the server reports beyond it is not believed.
  std::uint64_t largest_owed = std::uint64_t{512} << 20;
  // Once a reply has begun, every `slow_window` of it must bring `slowest_rate` bytes a second: pauses
  // shorter than the response time-out cannot hold a caller for longer than the reply's size at that rate.
  // A server sending from memory brings megabytes a second even on a busy machine.
  std::uint64_t slowest_rate = 1024;
  std::chrono::milliseconds slow_window{10'000};
};

// How long a server may take to the first byte of replies it owes. The server builds a reply whole before it
// sends any of it, and building a large value takes time in proportion to its size (Redis needs up to 0.7 s
// for a 64 MiB string on a busy machine and 8 s for 512 MiB, its largest, about 16 ms per MiB), so the
// allowance is the response time-out plus 1 s for every 16 MiB the caller knows the replies will carry,
// four times that rate, counting no more than `largest_owed` (32 s more at most). Between the replies of a
// batch the allowance holds again: a short reply sent first (the SELECT before a command) uses none of it.
// Once a reply has begun, only the response time-out of silence is allowed between bytes, and its windows
// must keep the slowest rate. So a server that stops in the middle of a reply, or never answers a command
// that owes little, fails within the response time-out, one that never answers a large read (or lies about
// its size) fails once its allowance has gone, and one that trickles fails at the end of a window.
std::chrono::steady_clock::duration first_byte_allowance(const Waits& waits, std::uint64_t owed_bytes);

// What a reply to MEMORY USAGE says a value owes: its integer, none when it is not a size (nil, negative).
std::uint64_t owed_by_size(const RespValue& reported);

// What the sizes of several values owe together: their sum, the largest integer when it would wrap.
std::uint64_t owed_together(std::uint64_t a, std::uint64_t b);

// The slowest rate of the reply in progress on one stream. Each window starts with the first bytes after the
// last one ended (or with the reply's first bytes) and must bring its share by its end.
class ReplyRate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReplyRate(const Waits& waits) : waits_(waits) {}
  // `bytes` came at `now`; `in_reply`: a reply is unfinished after them. Throws too_slow() when a window
  // had ended short of its share before they came.
  void arrived(Clock::time_point now, std::uint64_t bytes, bool in_reply);
  // When the reply in progress fails unless its window brings the rest of its share; none when no reply is
  // in progress or its window has its share.
  std::optional<Clock::time_point> due() const;
  // Whether the reply in progress has a window that ended short of its share by `now`.
  bool behind(Clock::time_point now) const;
  KvError too_slow() const;

 private:
  std::uint64_t share() const;

  Waits waits_;
  bool in_reply_ = false;
  Clock::time_point window_end_;
  std::uint64_t window_bytes_ = 0;
};

}  // namespace qx::kv::redis
