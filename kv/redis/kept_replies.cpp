/*
 * Holds recent replies in arrival order under one mutex, dropping the oldest when a limit is
 * passed; a reply already found outlives its removal through its shared pointer.
 */
#include "kv/redis/kept_replies.h"

namespace qx::kv::redis {

std::uint64_t KeptReplies::keep(WireBytes reply) {
  std::lock_guard guard(mutex_);
  bytes_ += reply.size();
  kept_.push_back({++last_id_, std::make_shared<const WireBytes>(std::move(reply))});
  // The newest reply stays even when it alone exceeds the byte limit.
  while (kept_.size() > 1 && (bytes_ > kKeptBytes || kept_.size() > kKeptReplies)) {
    bytes_ -= kept_.front().reply->size();
    kept_.pop_front();
  }
  return last_id_;
}

std::shared_ptr<const WireBytes> KeptReplies::find(std::uint64_t id) const {
  std::lock_guard guard(mutex_);
  for (const Kept& k : kept_) {
    if (k.id == id) return k.reply;
  }
  return nullptr;
}

}  // namespace qx::kv::redis
