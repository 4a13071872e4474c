#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

// The record types of the system log, from least to most severe.
enum class LogType { debug, info, default_, error, fault };

std::string_view logTypeName(LogType type);

struct LogRecord {
  std::chrono::system_clock::time_point time;
  std::string subsystem;
  std::string category;
  LogType type;
  std::string message;
};

// The process's system log: a handle names a (subsystem, category) channel, and
// records go into one process-wide sink that keeps the most recent ones for anyone
// who asks (tests, a diagnostics view). There is no log daemon behind it; hosts
// that want records elsewhere read them from here.
//
// Handles are cheap values and safe to use from any thread.
class SystemLog {
 public:
  SystemLog(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Whether a record of this type would be kept; callers check before preparing
  // an expensive message.
  bool isEnabled(LogType type) const;
  // Keeps one record when its type is enabled, drops it otherwise.
  void log(LogType type, std::string_view message) const;

  // Process-wide switches. Debug records are off at start, every other type is on.
  static void setEnabled(LogType type, bool enabled);
  static void resetEnabledTypes();

  // The kept records, oldest first; at most `retainedRecordLimit` of them.
  static std::vector<LogRecord> records();
  static void clearRecords();
  static constexpr std::size_t retainedRecordLimit = 4096;

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace platform::system
