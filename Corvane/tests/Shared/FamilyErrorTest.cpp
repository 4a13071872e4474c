/*
 * Checks that an error type built on FamilyError keeps its kind and message and gives a full
 * sentence from what(). The sentence comes from describe for the kind, or from a description
 * handed over at construction.
 */
#include <gtest/gtest.h>

#include <string>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane::family_error_test {

enum class SampleKind { withMessage, fixed, withPath };

// The base template finds this by argument-dependent lookup, so it must stay in the namespace of
// SampleKind.
std::string describe(SampleKind kind, const std::string& message) {
  switch (kind) {
    case SampleKind::withMessage:
      return "Step failed: " + message;
    case SampleKind::fixed:
      return "Not ready";
    // Needs two strings where only one message is passed in, so its factory supplies the finished
    // sentence.
    case SampleKind::withPath:
      break;
  }
  return {};
}

class SampleError : public FamilyError<SampleKind> {
  using FamilyError::FamilyError;

 public:
  static SampleError withMessage(std::string message) { return {Kind::withMessage, std::move(message)}; }
  static SampleError fixed() { return {Kind::fixed}; }
  static SampleError withPath(const std::string& path, std::string reason) {
    // Must be built before reason is moved from.
    std::string description = "Cannot read " + path + ": " + reason;
    return {Kind::withPath, std::move(reason), std::move(description)};
  }
};

TEST(FamilyError, CarriesKindMessageAndTheCaseSentence) {
  const SampleError failed = SampleError::withMessage("no input");
  EXPECT_EQ(failed.kind(), SampleError::Kind::withMessage);
  EXPECT_EQ(failed.message(), "no input");
  EXPECT_STREQ(failed.what(), "Step failed: no input");

  EXPECT_EQ(SampleError::fixed().message(), "");
  EXPECT_STREQ(SampleError::fixed().what(), "Not ready");

  const SampleError unreadable = SampleError::withPath("/tmp/a.wav", "gone");
  EXPECT_EQ(unreadable.message(), "gone");
  EXPECT_STREQ(unreadable.what(), "Cannot read /tmp/a.wav: gone");

  // Catching by the standard base must still give the sentence.
  try {
    throw SampleError::fixed();
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Not ready");
  }
}

}  // namespace corvane::family_error_test
