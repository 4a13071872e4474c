#pragma once
#include <stdexcept>
#include <string>

#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"

namespace corvane {

// Keeps an engine's callbacks from driving it. A callback runs inside the engine's
// processing call; reading the engine from it is fine, but a processing call, reset or
// load from it would change the state the running call is working on.
class StreamingCallbackGuard {
 public:
  // Throws std::logic_error naming `operation` while a callback runs.
  void require(const char* operation) const {
    if (calling_) throw std::logic_error(std::string(operation) + " cannot be called from the engine's own callback");
  }

  // Calls `callback` with `text`, the guard up meanwhile.
  void call(const StreamingAsrManager::TranscriptCallback& callback, const std::string& text) {
    calling_ = true;
    struct Lower {
      bool& flag;
      ~Lower() { flag = false; }
    } lower{calling_};
    callback(text);
  }

 private:
  bool calling_ = false;
};

}  // namespace corvane
