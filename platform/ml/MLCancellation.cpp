/*
 * Handlers run under the mutex, on the cancelling or registering thread, so unregisterHandler
 * waits for a cancellation in progress and a handler must not call register or unregister.
 */
#include "platform/ml/MLCancellation.hpp"

namespace platform::ml {

void MLCancellation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (auto& [token, handler] : handlers_) handler();
}

int MLCancellation::registerHandler(std::function<void()> onCancel) {
  std::lock_guard lock(mutex_);
  if (cancelled_) onCancel();
  const int token = nextToken_++;
  handlers_.emplace(token, std::move(onCancel));
  return token;
}

void MLCancellation::unregisterHandler(int token) {
  std::lock_guard lock(mutex_);
  handlers_.erase(token);
}

}  // namespace platform::ml
