/*
 * Checks that the library describes itself with its own version and its inference runtime's.
 */
#include "Corvane/Shared/SpeechLibrary.hpp"

#include <gtest/gtest.h>

TEST(SpeechLibrary, NamesItsRuntimes) {
  const std::string description = corvane::speechLibraryDescription();
  EXPECT_NE(description.find("Corvane 0.1.0 on ONNX Runtime 1.29"), std::string::npos) << description;
}
