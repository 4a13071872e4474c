#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"

namespace corvane {

// What the sliding-window recognizer publishes for each decoded window.
struct SlidingWindowTranscriptionUpdate {
  // The window's text (rescored when the window was confirmed and boosting is on).
  std::string text;
  bool isConfirmed = false;
  float confidence = 0;
  // When the update was made.
  std::chrono::system_clock::time_point timestamp{};
  // The window's kept tokens and their stream timings, as decoded.
  std::vector<int64_t> tokenIds;
  std::vector<TokenTiming> tokenTimings;

  // The text of each token timing, in order.
  std::vector<std::string> tokens() const {
    std::vector<std::string> texts;
    texts.reserve(tokenTimings.size());
    for (const TokenTiming& timing : tokenTimings) texts.push_back(timing.token);
    return texts;
  }
};

}  // namespace corvane
