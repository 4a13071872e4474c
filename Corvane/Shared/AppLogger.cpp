/*
 * Routes each message to the platform's system log and, from warning upwards, also writes it as
 * one line of text to standard error. The log call first maps the level to a system log type, asks
 * whether that type is enabled, and then decides on the mirror separately, so a warning still
 * reaches standard error when the system log has its type switched off. The default subsystem is
 * the one piece of state shared between loggers. It sits behind a mutex and is copied into a
 * logger at construction.
 */
#include "Corvane/Shared/AppLogger.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace corvane {
namespace {

using platform::system::LogType;

// Warning and error share one system type, so only the mirrored text tells them apart. The return
// after the switch serves values cast from integers outside the enumerators.
LogType systemLogType(AppLogger::Level level) {
  switch (level) {
    case AppLogger::Level::debug:
      return LogType::debug;
    case AppLogger::Level::info:
      return LogType::info;
    case AppLogger::Level::notice:
      return LogType::default_;
    case AppLogger::Level::warning:
    case AppLogger::Level::error:
      return LogType::error;
    case AppLogger::Level::fault:
      return LogType::fault;
  }
  return LogType::default_;
}

// Null for levels below warning. The result is appended to a std::string, where a null pointer is
// undefined behaviour, so the mirror may only be called for levels that have a label.
const char* mirrorLabel(AppLogger::Level level) {
  switch (level) {
    case AppLogger::Level::warning:
      return "WARN";
    case AppLogger::Level::error:
      return "ERROR";
    case AppLogger::Level::fault:
      return "FAULT";
    default:
      return nullptr;
  }
}

// Local time of day as HH:mm:ss.SSS.
std::string timeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  // The text takes 12 characters plus the terminator, as in 09:05:07.042.
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::mutex defaultSubsystemMutex;
std::string defaultSubsystemValue = "com.tindrel";

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<Level>(rawValue);
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

// Members are initialised in declaration order, so osLogger_ copies both strings before they are
// moved from. Declaring it after them in the class would give it moved-from strings.
AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(subsystem, category), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void AppLogger::log(Level level, std::string_view message) const {
  const LogType type = systemLogType(level);
  if (osLogger_.isEnabled(type)) osLogger_.log(type, message);
  if (level >= Level::warning) logToConsoleSynchronously(level, category_, message);
}

void AppLogger::logToConsoleSynchronously(Level level, const std::string& category, std::string_view message) {
  std::string line;
  // The fixed parts take at most 35 characters with a five-letter label, so 40 avoids regrowth.
  line.reserve(40 + category.size() + message.size());
  line += "[";
  line += timeOfDay();
  line += "] [";
  line += mirrorLabel(level);
  line += "] [Corvane.";
  line += category;
  line += "] ";
  line += message;
  line += "\n";

  // One write hands the whole line over so concurrent lines do not interleave;
  // the loop only finishes a write the kernel cut short.
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A zero return counts as a failure too, since retrying it could loop forever. The rest of the
    // line is dropped and the failure goes to standard output instead.
    if (n <= 0) {
      std::printf("Failed to write to stderr: %s\n", std::strerror(n < 0 ? errno : EIO));
      std::fflush(stdout);
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

std::string AppLogger::defaultSubsystem() {
  std::lock_guard lock(defaultSubsystemMutex);
  return defaultSubsystemValue;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
  std::lock_guard lock(defaultSubsystemMutex);
  defaultSubsystemValue = std::move(subsystem);
}

}  // namespace corvane
