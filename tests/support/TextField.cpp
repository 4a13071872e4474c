/*
 * Reads what a text field reports in its status file, and what the clipboard holds by running
 * xclip.
 */
#include "tests/support/TextField.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/DesktopServices.hpp"

namespace vesk::testing {

// Expects the text, the paste count and the change time on successive lines; a missing number
// keeps its default.
FieldStatus readFieldStatus(const std::filesystem::path& statusFile) {
  std::ifstream in(statusFile);
  FieldStatus status;
  std::string line;
  std::getline(in, status.text);
  if (std::getline(in, line)) status.pasteKeys = std::atoi(line.c_str());
  if (std::getline(in, line)) status.changedAt = std::atoll(line.c_str());
  return status;
}

// The clipboard's owner may never answer, so timeout bounds the wait. An empty text differs from
// nullopt, which means failure.
std::optional<std::string> clipboardText() {
  std::string text;
  if (runProgram({"timeout", "60", "xclip", "-o", "-selection", "clipboard"}, &text) != 0) return std::nullopt;
  return text;
}

std::vector<std::string> clipboardTargets() {
  std::string listed;
  if (runProgram({"timeout", "60", "xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, &listed) != 0) {
    return {};
  }
  std::vector<std::string> targets;
  std::istringstream lines(listed);
  for (std::string target; std::getline(lines, target);) targets.push_back(target);
  return targets;
}

}  // namespace vesk::testing
