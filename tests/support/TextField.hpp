#pragma once
// The test text field (program vesk_test_textfield) and the clipboard as the tests
// see them: the field's status file, and the clipboard read by another program
// (xclip), which is neither the test's process nor the window pasting.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testing {

// What the field writes to its status file.
struct FieldStatus {
  std::string text;
  int pasteKeys = 0;
  // When its text last changed, CLOCK_MONOTONIC in nanoseconds (0 before).
  long long changedAt = 0;
};
FieldStatus readFieldStatus(const std::filesystem::path& statusFile);

// The clipboard's text, or nothing when no program serves it.
std::optional<std::string> clipboardText();
// The targets the clipboard's owner offers.
std::vector<std::string> clipboardTargets();

}  // namespace vesk::testing
