#pragma once
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk {

// The system log's channel of the application's records.
inline constexpr const char* veskLogSubsystem = "com.vesk.app";
inline constexpr const char* veskLogCategory = "pipeline";

// The application's one log function: standard output with "[vesk] ", the system
// log (the channel above) and a time-stamped line in "Library/Logs/Vesk/vesk.log".
// Never fails; any thread.
void veskLog(std::string_view message);

// An error as a log line shows it, in plain words: a store error its message,
// never its case or debug form (Failure(message: "…"), with module and type names);
// any other error its description.
std::string logDescription(const std::exception& error);

// The file copy of the log. One shared instance writes to the user's Logs folder;
// tests make their own over a folder of their choice.
class VeskFileLog {
 public:
  // Creates the folder and the file when missing and opens it for appending; a
  // failure, or anything but a regular file there (a FIFO is never waited on), turns
  // the file log off for this object's life, silently.
  explicit VeskFileLog(const std::filesystem::path& directory);
  ~VeskFileLog();
  VeskFileLog(const VeskFileLog&) = delete;
  VeskFileLog& operator=(const VeskFileLog&) = delete;

  static VeskFileLog& shared();

  bool isOpen() const { return fd_ >= 0; }
  // Appends "<ISO-8601 UTC time with milliseconds> [<pid>] <message>\n" in one write,
  // whole or not at all (a full disk that takes part of it gets the part back).
  void write(std::string_view message);

  // The line written for a message at `time`, line feed included.
  static std::string formatLine(std::chrono::system_clock::time_point time, long pid, std::string_view message);

 private:
  std::mutex lock_;
  int fd_ = -1;
};

}  // namespace vesk
