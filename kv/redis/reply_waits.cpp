/*
 * Turns byte counts and clock times into the deadlines a reply is held to. Sizes are read and
 * summed into the bytes owed, which set the wait for the first byte; after that, a rate object is
 * told of arrivals and asked for its deadline.
 */
#include "kv/redis/reply_waits.h"

#include <algorithm>
#include <limits>
#include <string>

namespace qx::kv::redis {

std::chrono::steady_clock::duration first_byte_allowance(const Waits& waits, std::uint64_t owed_bytes) {
  constexpr std::uint64_t kBytesPerSecond = 16 << 20;
  // Capped at 32 MiB or more, 24 MiB owed gives 1000 + 500 ms on top of the response time-out.
  const std::uint64_t owed = std::min(owed_bytes, waits.largest_owed);
  // In two parts, so that no product overflows whatever the cap.
  const std::uint64_t ms = owed / kBytesPerSecond * 1000 + owed % kBytesPerSecond * 1000 / kBytesPerSecond;
  return waits.response_timeout + std::chrono::milliseconds(ms);
}

std::uint64_t owed_by_size(const RespValue& reported) {
  if (reported.kind != RespValue::Kind::Integer || reported.integer < 0) return 0;
  return static_cast<std::uint64_t>(reported.integer);
}

std::uint64_t owed_together(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // The room left is compared because a + b could already have wrapped.
  return b > kMost - a ? kMost : a + b;
}

std::uint64_t ReplyRate::share() const {
  // At least one byte, so that a window shorter than a second still asks for something.
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(waits_.slow_window.count(), 0));
  // With the default waits, 1024 * 10000 / 1000 = 10240 bytes a window.
  return std::max<std::uint64_t>(1, waits_.slowest_rate * ms / 1000);
}

void ReplyRate::arrived(Clock::time_point now, std::uint64_t bytes, bool in_reply) {
  // Checked before the new bytes are counted, or a late burst would make up for a window already
  // missed.
  if (behind(now)) throw too_slow();
  if (!in_reply_ || now >= window_end_) {
    window_end_ = now + waits_.slow_window;
    window_bytes_ = 0;
  }
  window_bytes_ += bytes;
  in_reply_ = in_reply;
}

std::optional<ReplyRate::Clock::time_point> ReplyRate::due() const {
  if (!in_reply_ || window_bytes_ >= share()) return std::nullopt;
  return window_end_;
}

bool ReplyRate::behind(Clock::time_point now) const {
  const auto end = due();
  // Arriving exactly at the end counts as late.
  return end && now >= *end;
}

KvError ReplyRate::too_slow() const {
  const auto ms = waits_.slow_window.count();
  const std::string window = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return KvError::redis("the reply came slower than " + std::to_string(waits_.slowest_rate) +
                        " bytes a second for " + window);
}

}  // namespace qx::kv::redis
