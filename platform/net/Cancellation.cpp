/*
 * Implements cancellation as a mutex-guarded flag with a condition variable and a map of handlers,
 * shared by the copies of a token. Cancelling sets the flag, wakes sleepers and then runs the
 * handlers outside the lock. A child token is a separate state, linked to its parent by a handler
 * registered there. Blocking code finds its token through a per-thread stack of scopes, with a
 * process-wide token as the fallback.
 */
#include "platform/net/Cancellation.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace platform::net {

struct CancellationToken::Registration::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  // Starts at 1 because `child` uses key 0 for the entry that holds its link to the parent.
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> handlers;
};

CancellationToken::CancellationToken() : state_(std::make_shared<Registration::State>()) {}

void CancellationToken::cancel() const {
  std::map<std::uint64_t, std::function<void()>> handlers;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Swapping the handlers out lets them run without the mutex, so one may query the token or
    // drop a registration without deadlock. They run in order of registration, as the map is
    // sorted by id.
    handlers.swap(state_->handlers);
  }
  state_->changed.notify_all();
  for (auto& [id, handler] : handlers) handler();
}

bool CancellationToken::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancellationToken::Registration::~Registration() {
  // Empty for a default or moved-from registration, and for one made on a token already cancelled.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->handlers.erase(id_);
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> handler) const {
  Registration registration;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      registration.state_ = state_;
      registration.id_ = state_->nextId++;
      state_->handlers.emplace(registration.id_, std::move(handler));
      return registration;
    }
  }
  // Called after the lock is released, for the same reason as in `cancel`.
  handler();
  return registration;
}

CancellationToken CancellationToken::child() const {
  CancellationToken child;
  // The child's state keeps the registration alive; the parent only holds the
  // handler, which holds the child's state weakly.
  std::weak_ptr<Registration::State> weakChild = child.state_;
  auto registration = std::make_shared<Registration>(onCancel([weakChild] {
    if (auto state = weakChild.lock()) {
      CancellationToken token;
      token.state_ = state;
      token.cancel();
    }
  }));
  std::lock_guard lock(child.state_->mutex);
  // Held as a handler that never runs on its own: dropped with the child.
  child.state_->handlers.emplace(0, [registration] {});
  return child;
}

void CancellationToken::sleepFor(std::chrono::nanoseconds duration) const {
  std::unique_lock lock(state_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The predicate is tested before waiting, so a token already cancelled throws at once, and a
  // spurious wake-up goes back to waiting.
  state_->changed.wait_until(lock, deadline, [&] { return state_->cancelled; });
  if (state_->cancelled) throw CancellationError();
}

namespace {
// The tokens of the scopes open on this thread, innermost last.
thread_local std::vector<CancellationToken> scopeTokens;
std::mutex processTokenMutex;
std::optional<CancellationToken> processToken;
}  // namespace

CancellationToken CancellationToken::current() {
  if (!scopeTokens.empty()) return scopeTokens.back();
  std::lock_guard lock(processTokenMutex);
  return processToken.value_or(CancellationToken());
}

void CancellationToken::setProcessToken(std::optional<CancellationToken> token) {
  std::lock_guard lock(processTokenMutex);
  processToken = std::move(token);
}

CancellationScope::CancellationScope(CancellationToken token) { scopeTokens.push_back(std::move(token)); }

// Pops whatever is last, so scopes must end in reverse order on the thread that opened them.
CancellationScope::~CancellationScope() { scopeTokens.pop_back(); }

void checkCancellation() {
  if (CancellationToken::current().isCancelled()) throw CancellationError();
}

}  // namespace platform::net
