#pragma once
#include <cstdint>
#include <optional>

#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace corvane {

// Plans the windows a streaming unified recognizer encodes as audio arrives: each window
// ends one chunk after the previous one (the first also needs its look-ahead), reaches
// back at most one window length (left context, chunk, look-ahead) on the frame grid,
// and holds back its last `rightFrames` frames as look-ahead, except on the final flush.
//
// A plan is only looked at by `peek`; `commit` records it once the window was decoded,
// so a window whose processing failed is planned again by the next call.
struct UnifiedStreamingWindower {
  struct WindowPlan {
    int64_t windowStart = 0;  // global sample, a multiple of frameSamples
    int64_t windowEnd = 0;    // global sample one past the last
    int64_t startFrame = 0;   // windowStart / frameSamples
    int64_t rightContextFrames = 0;
    bool finalFlush = false;
    bool operator==(const WindowPlan&) const = default;
  };

  UnifiedConfig config;
  int64_t consumedSamples = 0;  // global sample up to which windows were committed
  int64_t decodedFrames = 0;    // global encoder frame up to which frames were decoded
  bool finalFlushEmitted = false;

  // The next window for `totalSamples` received so far, or none (wait for audio, or
  // the stream is flushed). `isFinal` flushes the rest without look-ahead.
  std::optional<WindowPlan> peek(int64_t totalSamples, bool isFinal) const;
  void commit(const WindowPlan& plan);
  // peek and commit at once.
  std::optional<WindowPlan> nextWindow(int64_t totalSamples, bool isFinal);
};

}  // namespace corvane
