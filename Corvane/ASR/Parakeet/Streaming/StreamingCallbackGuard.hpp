#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"

namespace corvane {

// Keeps an engine's callbacks from driving it, and from undoing a chunk. A callback runs
// inside the engine's processing call; reading the engine from it is fine, but a
// processing call, reset or load from it would change the state the running call is
// working on. A chunk's callbacks are queued when the chunk commits and delivered once
// the engine has moved past the chunk's audio: a callback that throws then cannot make
// the next call decode that audio again.
class StreamingCallbackGuard {
 public:
  // Throws std::logic_error naming `operation` while a callback runs.
  void require(const char* operation) const {
    if (calling_) throw std::logic_error(std::string(operation) + " cannot be called from the engine's own callback");
  }

  // Queues a call of `callback` with `text` for the next `deliver`.
  void queue(const StreamingAsrManager::TranscriptCallback& callback, std::string text) {
    queued_.emplace_back(callback, std::move(text));
  }

  // Calls what was queued, in order, the guard up meanwhile. Every queued callback is
  // called even when one throws; the first error is thrown once all were called.
  void deliver() {
    std::vector<std::pair<StreamingAsrManager::TranscriptCallback, std::string>> calls;
    calls.swap(queued_);
    std::exception_ptr first;
    for (const auto& [callback, text] : calls) {
      calling_ = true;
      try {
        callback(text);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
      calling_ = false;
    }
    if (first) std::rethrow_exception(first);
  }

  // Calls `callback` with `text` now, for an engine whose state has already moved past
  // what the text reports.
  void call(const StreamingAsrManager::TranscriptCallback& callback, std::string text) {
    queue(callback, std::move(text));
    deliver();
  }

 private:
  bool calling_ = false;
  std::vector<std::pair<StreamingAsrManager::TranscriptCallback, std::string>> queued_;
};

}  // namespace corvane
