#pragma once
// Cancels predictions from another thread, the way a cancelled task stops its model call.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace platform::ml {

class MLCancellation {
 public:
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }

  // Runs `onCancel` at cancellation (at once when already cancelled) while registered;
  // returns the token for unregister. Used by the runtime to stop a running graph.
  int registerHandler(std::function<void()> onCancel);
  void unregisterHandler(int token);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::map<int, std::function<void()>> handlers_;
  int nextToken_ = 0;
};

}  // namespace platform::ml
