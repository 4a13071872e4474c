/*
 * Lets a test assert on what the system log has kept. Each query goes through logLines, which
 * copies messages out of the log's shared records, so a LogCapture holds only its category and
 * debug choice, and clearing through one capture empties the log for all readers.
 */
#include "tests/support/LogCapture.hpp"

#include <algorithm>

#include "platform/system/SystemLog.hpp"

namespace vesk::testing {

using platform::system::LogType;
using platform::system::SystemLog;

std::vector<std::string> logLines(std::string_view category) {
  std::vector<std::string> lines;
  for (const auto& record : SystemLog::records()) {
    if (category.empty() || record.category == category) lines.push_back(record.message);
  }
  return lines;
}

// The whole message must be equal; part of one is matched by anyContains.
bool logged(std::string_view category, std::string_view line) {
  const auto lines = logLines(category);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

long countLinesStartingWith(std::string_view category, std::string_view prefix) {
  const auto lines = logLines(category);
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

// Debug is switched on before the clear, so records kept before the clear are gone whatever their
// type.
LogCapture::LogCapture(std::string category, Debug debug) : category_(std::move(category)), debug_(debug) {
  if (debug_ == Debug::on) SystemLog::setEnabled(LogType::debug, true);
  SystemLog::clearRecords();
}

LogCapture::~LogCapture() {
  if (debug_ == Debug::on) SystemLog::resetEnabledTypes();
}

void LogCapture::clear() { SystemLog::clearRecords(); }

// False when the category has no lines, even for an empty fragment.
bool LogCapture::anyContains(std::string_view fragment) const {
  const auto all = lines();
  return std::any_of(all.begin(), all.end(),
                     [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
}

}  // namespace vesk::testing
