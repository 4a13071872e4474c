#pragma once
// Error messages as the PocketTTS engine tests compare them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"

namespace corvane::pockettest {

// The message of the processing failure `call` throws, without its "Processing failed: ".
inline std::string processingMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error.kind(), TTSErrorKind::processingFailed);
    return std::string(error.what()).substr(std::string("Processing failed: ").size());
  }
  return "no error";
}

}  // namespace corvane::pockettest
