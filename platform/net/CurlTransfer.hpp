#pragma once
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/net/HttpTypes.hpp"

namespace platform::net {

// One HTTP transfer on libcurl, run to completion on the calling thread. The
// multi interface lets `cancel` from any other thread wake the transfer at once.
// Internal to platform/net: sessions and tasks are the public face.
class CurlTransfer {
 public:
  struct Callbacks {
    // The final response's head, before any of its body. False cancels the transfer.
    std::function<bool(const HttpResponse&)> onResponse;
    // A piece of the body. False cancels the transfer.
    std::function<bool(const char* data, std::size_t size)> onData;
  };
  struct Result {
    std::optional<HttpResponse> response;
    std::exception_ptr error;  // a URLError; none when the transfer completed
  };

  CurlTransfer(HttpRequest request, HttpSessionConfiguration configuration);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  Result run(const Callbacks& callbacks);
  // Safe from any thread, before, during or after `run`.
  void cancel();

 private:
  HttpRequest request_;
  HttpSessionConfiguration configuration_;
  std::atomic<bool> cancelled_{false};
  std::mutex wakeMutex_;
  void* multi_ = nullptr;  // CURLM while running, guarded by wakeMutex_
};

}  // namespace platform::net
