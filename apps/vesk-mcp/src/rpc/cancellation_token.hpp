#pragma once
#include <atomic>
#include <memory>

namespace vesk_mcp::rpc {

// A flag shared by all copies: whoever holds one may end the connection.
class CancellationToken {
 public:
  void cancel() const { *cancelled_ = true; }
  bool is_cancelled() const { return *cancelled_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vesk_mcp::rpc
