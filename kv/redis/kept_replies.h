#pragma once
// The console's replies kept as they came, so that their structured text is made only when the user asks
// for it: the latest always, whatever its size, and older ones while all kept, the latest counted in, hold at
// most kKeptBytes together.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "kv/redis/resp.h"

namespace qx::kv::redis {

class KeptReplies {
 public:
  static constexpr std::size_t kKeptBytes = 64 << 20;
  static constexpr std::size_t kKeptReplies = 64;

  // Keeps the reply and gives the number that finds it.
  std::uint64_t keep(WireBytes reply);
  // The reply kept under `id`, or none once it was let go.
  std::shared_ptr<const WireBytes> find(std::uint64_t id) const;

 private:
  struct Kept {
    std::uint64_t id;
    std::shared_ptr<const WireBytes> reply;
  };
  mutable std::mutex mutex_;
  std::deque<Kept> kept_;
  std::size_t bytes_ = 0;
  std::uint64_t last_id_ = 0;
};

}  // namespace qx::kv::redis
