/*
 * Keeps the process's latest log records in one deque shared by all handles. log() tests the
 * type's bit in an atomic mask before it builds a record or takes the lock, so a disabled type
 * costs little. records() copies the deque under the lock, so the caller's list does not change as
 * logging goes on.
 */
#include "platform/system/SystemLog.hpp"

#include <atomic>
#include <deque>
#include <mutex>

namespace platform::system {
namespace {

constexpr unsigned bitFor(LogType type) { return 1u << static_cast<unsigned>(type); }

// With debug as bit 0, these four types give 2 + 4 + 8 + 16 = 30, leaving only debug off.
constexpr unsigned defaultEnabledTypes =
    bitFor(LogType::info) | bitFor(LogType::default_) | bitFor(LogType::error) | bitFor(LogType::fault);

std::atomic<unsigned> enabledTypes{defaultEnabledTypes};

struct Sink {
  std::mutex mutex;
  std::deque<LogRecord> records;
};

// Built on first use, so logging works even while other static objects are being constructed.
Sink& sink() {
  static Sink instance;
  return instance;
}

}  // namespace

std::string_view logTypeName(LogType type) {
  switch (type) {
    case LogType::debug:
      return "debug";
    case LogType::info:
      return "info";
    case LogType::default_:
      return "default";
    case LogType::error:
      return "error";
    case LogType::fault:
      return "fault";
  }
  return "unknown";
}

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SystemLog::isEnabled(LogType type) const {
  return (enabledTypes.load(std::memory_order_relaxed) & bitFor(type)) != 0;
}

void SystemLog::log(LogType type, std::string_view message) const {
  if (!isEnabled(type)) return;
  LogRecord record{std::chrono::system_clock::now(), subsystem_, category_, type, std::string(message)};
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.records.size() == retainedRecordLimit) s.records.pop_front();
  s.records.push_back(std::move(record));
}

void SystemLog::setEnabled(LogType type, bool enabled) {
  if (enabled) {
    // One atomic step, so simultaneous switches of different types do not undo each other.
    enabledTypes.fetch_or(bitFor(type));
  } else {
    enabledTypes.fetch_and(~bitFor(type));
  }
}

void SystemLog::resetEnabledTypes() { enabledTypes.store(defaultEnabledTypes); }

std::vector<LogRecord> SystemLog::records() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  return {s.records.begin(), s.records.end()};
}

void SystemLog::clearRecords() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.records.clear();
}

}  // namespace platform::system
