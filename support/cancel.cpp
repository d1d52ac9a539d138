/*
 * Connects a cancelling side with its observers through one shared, mutex-guarded state that holds
 * a flag and the registered callbacks. Cancelling sets the flag once and takes the callbacks out,
 * then runs them on the cancelling thread. A registration keeps the state alive and removes its
 * callback when destroyed.
 */
#include "support/cancel.h"

#include <map>
#include <mutex>
#include <vector>

namespace qx {
namespace detail {

struct CancelState {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

}  // namespace detail

CancelRegistration::CancelRegistration(std::shared_ptr<detail::CancelState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    // Takes over the current registration, which is unregistered when old leaves this block.
    CancelRegistration old(std::move(*this));
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // Once cancel() has swapped the map out, there is nothing left to erase here.
  state_->callbacks.erase(id_);
}

bool CancelToken::cancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

void CancelToken::throw_if_cancelled() const {
  if (cancelled()) throw Cancelled();
}

CancelRegistration CancelToken::on_cancel(std::function<void()> fn) const {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mutex);
    // Flag and map change under the same mutex, so fn either gets into the map that cancel() takes
    // or runs below, not both.
    if (!state_->cancelled) {
      const auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return CancelRegistration(state_, id);
    }
  }
  fn();
  return {};
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

void CancelSource::cancel() {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    callbacks.swap(state_->callbacks);
  }
  // Outside the lock, so that a callback may touch the token (or unregister) without deadlocking.
  for (auto& [id, fn] : callbacks) fn();
}

bool CancelSource::cancelled() const {
  return CancelToken(state_).cancelled();
}

}  // namespace qx
