#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/SystemLog.hpp"

namespace corvane {

// The speech library's logger. Each component holds one made for its category
// (usually its type name). Every message goes to the system log under
// (subsystem, category); warnings and worse are also mirrored to standard error
// as "[HH:mm:ss.SSS] [LEVEL] [Corvane.<category>] <message>" so that command-line
// hosts and test runs see them without a log viewer. Logging never fails.
class AppLogger {
 public:
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  // No level for raw values outside 0...5.
  static std::optional<Level> levelFromRawValue(int rawValue);

  // Uses the current `defaultSubsystem()`.
  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  void log(Level level, std::string_view message) const;
  void debug(std::string_view message) const { log(Level::debug, message); }
  void info(std::string_view message) const { log(Level::info, message); }
  void notice(std::string_view message) const { log(Level::notice, message); }
  void warning(std::string_view message) const { log(Level::warning, message); }
  void error(std::string_view message) const { log(Level::error, message); }
  void fault(std::string_view message) const { log(Level::fault, message); }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }
  const platform::system::SystemLog& osLogger() const { return osLogger_; }

  // Process-wide subsystem for loggers made from a category alone ("com.tindrel"
  // at start). Read when a logger is made; existing loggers keep theirs.
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);

 private:
  static void logToConsoleSynchronously(Level level, const std::string& category, std::string_view message);

  platform::system::SystemLog osLogger_;
  std::string subsystem_;
  std::string category_;
};

}  // namespace corvane
