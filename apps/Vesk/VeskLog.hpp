#pragma once
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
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

class VeskFileLog;
// The same, with `file` as the file copy; whether the file took the line whole.
bool veskLogTo(VeskFileLog& file, std::string_view message);
// A line that says it stands in the log's file: written there first, and to standard
// output and the system log only once the file took it; whether it did.
bool veskLogIntoFile(VeskFileLog& file, std::string_view message);
// A line for the user to copy as it stands: alone on standard output (no "[vesk] "),
// and in the system log.
void veskPrintBare(std::string_view line);

// An error as a log line shows it, in plain words: a store error its message,
// never its case or debug form (Failure(message: "…"), with module and type names);
// any other error its description.
std::string logDescription(const std::exception& error);

// The file copy of the log. One shared instance writes to the user's Logs folder;
// tests make their own over a folder of their choice. While the file is not being
// kept (it cannot be opened, is no regular file, or a write fails) `problem` says why,
// and standard error says so once each time it stops being kept: the rest of Vesk
// sends the user to this file.
class VeskFileLog {
 public:
  // Creates the folder and the file when missing and opens it for appending; a
  // failure, or anything but a regular file there (a FIFO is never waited on), turns
  // the file log off for this object's life.
  explicit VeskFileLog(const std::filesystem::path& directory);
  ~VeskFileLog();
  VeskFileLog(const VeskFileLog&) = delete;
  VeskFileLog& operator=(const VeskFileLog&) = delete;

  static VeskFileLog& shared();

  bool isOpen() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // Appends "<ISO-8601 UTC time with milliseconds> [<pid>] <message>\n" in one write,
  // whole or not at all (a full disk that takes part of it gets the part back);
  // whether the line is in the file. The first line after some were lost says how many.
  bool write(std::string_view message);
  // Why the file is not being kept ("it is a FIFO, not a file", "No space left on
  // device"); none while the last line went in.
  std::optional<std::string> problem() const;
  // "The log /…/vesk.log is not being kept: …", for the status menu; none while it is.
  std::optional<std::string> notice() const;

  // The line written for a message at `time`, line feed included.
  static std::string formatLine(std::chrono::system_clock::time_point time, long pid, std::string_view message);
  // The message of a line of the file (without its line feed); none for a line of
  // another form.
  static std::optional<std::string_view> messageOf(std::string_view line);

 private:
  // Takes the reason the file is not kept and says it on standard error when it is
  // new. Under lock_.
  void failed(std::string reason);

  mutable std::mutex lock_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::optional<std::string> problem_;
  // Lines that did not go in since the file was last kept.
  std::size_t lost_ = 0;
};

}  // namespace vesk
