#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A dictation that no file of kept dictations can take is copied into the log: one line
// whose message is kLogCopyPrefix and the dictation's line of that file. A line whose
// message is kLogCopiesTakenBack says that the copies before it are kept in a file or stored,
// not to be taken back again.
inline constexpr std::string_view kLogCopyPrefix = "dictation kept in this log only: ";
inline constexpr std::string_view kLogCopiesTakenBack =
    "the dictations copied into this log before this line are kept in a file or stored: not to be taken back again.";

// The file copy of the log. One shared instance writes to the user's Logs folder;
// tests make their own over a folder of their choice. While the file is not being
// kept (it cannot be opened, is no regular file, or a write fails) `problem` says why,
// and standard error says so once each time it stops being kept: the rest of Vesk
// sends the user to this file.
//
// The log is kept in parts: once "vesk.log" holds `partBytes`, it becomes "vesk.log.1"
// (replacing the part before) and a new "vesk.log" begins, so the two hold about twice that
// at most, however long Vesk is used. Each part begins with a line of its own that tells
// where in it the first copy of a dictation to take back lies, rewritten in place, or that
// none does: start-up reads only from there (nothing when none), whatever the log's size
// or age. A new part begins with the copies still to be taken back from the one before,
// line for line. A log of the older form (without that first line) is made the part before
// at the first open, cut to its last `partBytes` (whole lines) under a part's first line, its
// copies carried over from the whole of it; one that an earlier build made the part before
// whole gives up the copies that build passed over. The file
// at the path is followed: when another program (another Vesk, a log rotator, the user)
// moved or removed it, the next line goes into the file the path names then.
class VeskFileLog {
 public:
  static constexpr std::uint64_t defaultPartBytes = 8 << 20;
  // The longest copy of a dictation looked for (without its stamp and prefix): the longest
  // line of a file of kept dictations.
  static constexpr std::size_t maxCopyBytes = 16 << 20;

  // Creates the folder and the file when missing and opens it for appending; a
  // failure, or anything but a regular file there (a FIFO is never waited on), turns
  // the file log off until a later line can open one there (making the folder again when
  // it was removed).
  explicit VeskFileLog(const std::filesystem::path& directory, std::uint64_t partBytes = defaultPartBytes);
  ~VeskFileLog();
  VeskFileLog(const VeskFileLog&) = delete;
  VeskFileLog& operator=(const VeskFileLog&) = delete;

  static VeskFileLog& shared();

  bool isOpen() const;
  const std::filesystem::path& path() const { return path_; }
  // Appends "<ISO-8601 UTC time with milliseconds> [<pid>] <message>\n" in one write,
  // whole or not at all (a full disk that takes part of it gets the part back);
  // whether the line is in the file. The first line after some were lost says how many.
  // A copy of a dictation (a message beginning with kLogCopyPrefix) is in the file only
  // once the part's first line points at it or at an earlier copy.
  bool write(std::string_view message);
  // Why the file is not being kept ("it is a FIFO, not a file", "No space left on
  // device"); none while the last line went in.
  std::optional<std::string> problem() const;
  // "The log /…/vesk.log is not being kept: …", for the status menu; none while it is.
  std::optional<std::string> notice() const;

  // The line written for a message at `time`, line feed included. A line break in the
  // message goes on in a line that begins with two blanks, so that nothing a message says
  // (a dictated text) can begin a line of the log.
  static std::string formatLine(std::chrono::system_clock::time_point time, long pid, std::string_view message);
  // The message of a line of the file (without its line feed) that begins with a time stamp
  // and a process id as formatLine writes them; none for a line of another form.
  static std::optional<std::string_view> messageOf(std::string_view line);
  // The copies of dictations to take back in a piece of a log's text (whole lines): the lines
  // whose message begins with kLogCopyPrefix after the last one whose message is
  // kLogCopiesTakenBack, each without its line feed.
  static std::vector<std::string> copyLinesIn(std::string_view text);
  // The same for the log file at `path`, read from where its first line says the copies
  // begin, nothing when it says there are none, and the whole file when it has no such line
  // (one that could not be rotated). None when it cannot be read.
  static std::vector<std::string> copyLinesToTakeBack(const std::filesystem::path& path);

 private:
  // What a part's first line says: where in the file its pointer lies, and where the copies
  // to take back begin (none: there is no copy).
  struct PartStart {
    std::uint64_t pointerAt = 0;
    std::optional<std::uint64_t> firstCopy;
  };
  // What the first line of the file open at `fd` says, when it is a part's first line.
  static std::optional<PartStart> partStartOf(int fd);
  // Opens the file at the path, making it a part: an empty one gets its first line, one of
  // the older form is rotated. Whether it is open. Under lock_.
  bool openPart();
  // Opens the file the path names now, when it is no longer the one open. Under lock_.
  void followPath();
  // Starts a new part, carrying the copies still to take back. Under lock_.
  void rotate();
  // Writes the new part beside the open one (`file` its status) and puts it in its place;
  // the reason when that failed. Under lock_ and the file's lock.
  struct NewPart {
    int fd = -1;
    PartStart start;
  };
  std::expected<NewPart, std::string> beginPart(const struct stat& file);
  // Points the part's first line at `firstCopy` (none: no copy); whether it took it.
  // Under lock_ and the file's lock.
  bool pointAtCopies(std::optional<std::uint64_t> firstCopy);
  // Appends the line whole, or cuts back what a full disk took of it. Under lock_.
  bool append(const std::string& line);
  // Appends the line of a copy, pointing the part's first line at it when it points at none.
  // Under lock_ and the file's lock, part_ read under it.
  bool appendCopy(const std::string& line);
  // Where the part before is a log of the older form, which a build before this one made the
  // part before whole, carrying over only the copies in its last 2 MiB: carries the copies
  // before those into the open file and keeps the part before as a log of the older form is
  // kept (cut to a part, under a part's first line), once. Under lock_.
  void takeInThePartBefore();
  // Takes the reason the file is not kept and says it on standard error when it is
  // new. Under lock_.
  void failed(std::string reason);

  mutable std::mutex lock_;
  std::filesystem::path path_;
  std::uint64_t partBytes_;
  int fd_ = -1;
  // The open file, to tell when the path names another.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // What the open part's first line says; none for a file without such a line (one that
  // could not be rotated).
  std::optional<PartStart> part_;
  // A rotation that failed is tried again once the file has grown this far.
  std::uint64_t rotateAgainAt_ = 0;
  std::optional<std::string> problem_;
  // Lines that did not go in since the file was last kept.
  std::size_t lost_ = 0;
};

}  // namespace vesk
