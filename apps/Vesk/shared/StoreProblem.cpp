/*
 * Works out why the history database cannot be used and words it for the user. diagnose() first
 * matches the store's error text; where that text leaves the cause open, it probes the disk by
 * writing a small file in the database's folder, then checks access to the database files. The
 * result holds a cause, the store's message and, where known, the system's error and the refused
 * file. shortText(), reason() and advice() choose their words from those fields alone, so the
 * fields must be set consistently. description() joins the last two.
 */
#include "apps/Vesk/shared/StoreProblem.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vesk {

namespace fs = std::filesystem;

namespace {

bool mentions(std::string_view message, std::initializer_list<std::string_view> texts) {
  for (auto text : texts) {
    if (message.find(text) != std::string_view::npos) return true;
  }
  return false;
}

// The store's refusal of what stands where the database belongs: "<path> is a FIFO, not a
// database file".
constexpr std::string_view kNotADatabaseFile = ", not a database file";
// The store's words for a larger copy read through another program's index of the file it
// replaced.
constexpr std::string_view kReadsThroughAnotherProgramsIndex = "reads right once no program has the store open";

// Removes one prefix at most, for display: "database error: database is locked" is shown as
// "database is locked".
std::string_view withoutOpenPrefix(std::string_view message) {
  for (std::string_view prefix : {"database error: ", "io error: "}) {
    if (message.starts_with(prefix)) return message.substr(prefix.size());
  }
  return message;
}

// The error of writing and syncing a small file in `folder` (or in the nearest
// folder above it that exists, when it is missing), 0 when that works.
int folderWriteError(const fs::path& folder) {
  std::error_code ignored;
  fs::path existing = folder;
  while (!fs::exists(existing, ignored) && existing.has_relative_path()) existing = existing.parent_path();
  // The process id keeps two running programs from using the same name, and O_EXCL makes the open
  // fail rather than write into a file that is already there.
  const fs::path probe = existing / (".vesk-write-check-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  // Real data is needed: creating an empty file can succeed on a disk that has no room for
  // content.
  static constexpr std::array<char, 4096> block{};
  // The error is copied here at once because close and unlink below may change errno.
  int error = 0;
  const ssize_t written = ::write(fd, block.data(), block.size());
  if (written < 0) {
    error = errno;
  } else if (static_cast<std::size_t>(written) < block.size()) {
    // A short write sets no errno, so it is reported as a full disk.
    error = ENOSPC;
  } else if (::fsync(fd) != 0) {
    // Some file systems report a lack of space or an I/O error only when the data is flushed.
    error = errno;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return error;
}

// The first of the database's files (itself, its write-ahead log and its index) that
// this user may not write, with the reason; the files that are not there are fine.
std::optional<std::pair<fs::path, int>> unwritableDatabaseFile(const fs::path& database) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = database.string() + suffix;
    // An immutable file, or one of another user's, refuses here as a write would.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return std::pair(file, errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<StoreProblem> StoreProblem::unwritableFile(const fs::path& database) {
  const auto refused = unwritableDatabaseFile(database);
  if (!refused) return std::nullopt;
  // A filled readOnlyFile tells the text methods that a file is refused and not the folder;
  // folderError then holds that file's error. The message here is a stock text, which diagnose()
  // replaces with the store's own.
  return StoreProblem{Cause::readOnly, "attempt to write a readonly database", database, std::strerror(refused->second),
                      refused->first};
}

std::optional<StoreProblem> StoreProblem::diagnose(std::string_view message, const fs::path& database) {
  // Starts as `failing`, the cause that remains when nothing below is more precise. Only the
  // stored copy loses its prefix; the tests below read the full message, since one of them looks
  // for "io error: ".
  StoreProblem problem{Cause::failing, std::string(withoutOpenPrefix(message)), database, {}, {}};
  if (message.ends_with(kNotADatabaseFile)) {
    problem.cause = Cause::notAFile;
    return problem;
  }
  // These causes are settled by the text alone, so they return before anything is written to the
  // disk.
  if (mentions(message, {"database disk image is malformed", "file is not a database", "malformed database schema"})) {
    problem.cause = Cause::damaged;
    return problem;
  }
  if (mentions(message, {"database is locked", "database table is locked"})) {
    problem.cause = Cause::locked;
    return problem;
  }
  if (mentions(message, {kReadsThroughAnotherProgramsIndex})) {
    problem.cause = Cause::heldOpen;
    return problem;
  }
  // These messages can have several causes, so they are noted here and used only if the probes
  // find nothing. Text outside this group gives no diagnosis at all.
  const bool full = mentions(message, {"database or disk is full"});
  const bool readOnly = mentions(message, {"attempt to write a readonly database"});
  if (!full && !readOnly && !mentions(message, {"unable to open database file", "disk I/O error"}) &&
      !message.starts_with("io error: ")) {
    return std::nullopt;
  }
  // What the probe finds outranks the wording: "unable to open database file" on a disk without
  // room becomes diskFull. Success (0) and other errors go on to the file check.
  switch (const int error = folderWriteError(database.parent_path())) {
    case ENOSPC:
    // A used-up quota stops writes as a full disk does, so it gets the same cause.
    case EDQUOT:
      problem.cause = Cause::diskFull;
      return problem;
    case EROFS:
    case EACCES:
    case EPERM:
      problem.cause = Cause::readOnly;
      problem.folderError = std::strerror(error);
      return problem;
    default:
      break;
  }
  if (auto file = unwritableFile(database)) {
    // Puts the actual error text in place of the stock one.
    file->storeMessage = problem.storeMessage;
    return file;
  }
  // Both probes passed, so the store's own words decide. A readOnly cause set here has neither
  // folderError nor readOnlyFile, and reason() then quotes the store's message in their place.
  if (full) problem.cause = Cause::diskFull;
  if (readOnly) problem.cause = Cause::readOnly;
  return problem;
}

std::string StoreProblem::shortText() const {
  switch (cause) {
    case Cause::damaged:
      return "database damaged";
    // The subtraction below needs a message that ends with the refusal text. diagnose() sets this
    // cause only after checking that ending; any other way of setting it must keep to the same
    // rule, or the length wraps around.
    case Cause::notAFile: {
      // "vesk.sqlite is a FIFO": the type the store named after the path.
      const std::string_view refusal(storeMessage.data(), storeMessage.size() - kNotADatabaseFile.size());
      // Searching from the end skips an " is " inside the path: "/data/this is mine/vesk.sqlite is
      // a FIFO" still gives "vesk.sqlite is a FIFO".
      const auto is = refusal.rfind(" is ");
      if (is == std::string_view::npos) return "not a database file";
      return database.filename().string() + std::string(refusal.substr(is));
    }
    case Cause::readOnly:
      return readOnlyFile.empty() ? "folder read-only" : readOnlyFile.filename().string() + " read-only";
    case Cause::diskFull:
      return "disk full";
    case Cause::locked:
      return "database locked";
    case Cause::heldOpen:
      return "database held open";
    case Cause::failing:
      break;
  }
  return "store failing";
}

// The text has no final full stop, because description() adds one before the advice.
std::string StoreProblem::reason() const {
  const auto folder = database.parent_path().string();
  switch (cause) {
    case Cause::damaged:
      return "the history database is damaged (" + storeMessage + ")";
    case Cause::notAFile:
      return storeMessage;
    case Cause::readOnly:
      // The file is tested first because folderError belongs to the file whenever readOnlyFile is
      // set.
      if (!readOnlyFile.empty()) return "Vesk cannot write " + readOnlyFile.string() + " (" + folderError + ")";
      return "Vesk cannot write in " + folder + " (" + (folderError.empty() ? storeMessage : folderError) + ")";
    case Cause::diskFull:
      return "the disk holding " + folder + " is full";
    case Cause::locked:
      return "another program keeps the history database locked (" + storeMessage + ")";
    case Cause::heldOpen:
      return "another program keeps the history database open (" + storeMessage + ")";
    case Cause::failing:
      break;
  }
  return "the history database cannot be used (" + storeMessage + ")";
}

std::string StoreProblem::advice() const {
  const auto folder = database.parent_path().string();
  const auto name = database.filename().string();
  // The texts tell the user when Vesk tries again: every second for a locked or held database,
  // otherwise at the next dictation or the next start. They must stay in step with that behaviour.
  switch (cause) {
    case Cause::damaged:
      return "Quit Vesk, move " + name + " (with " + name + "-wal and " + name + "-shm, if there) out of " + folder +
             " and keep it: your earlier history is in it. At its next start Vesk begins a new history and stores "
             "the dictations it kept.";
    case Cause::notAFile:
      return "Move it out of " + folder + ": Vesk keeps its history in a file of that name. At the next dictation " +
             "Vesk starts a new history there and stores the dictations it kept.";
    case Cause::readOnly:
      // A single refused file gets its own advice, since changing the folder's permissions would
      // not make that file writable.
      if (!readOnlyFile.empty()) {
        return "Make " + readOnlyFile.filename().string() +
               " writable for your user again (chmod u+w; chown when another user owns it, as a file made with sudo "
               "is root's; chattr -i when it is immutable). Vesk stores the dictations it kept at the next "
               "dictation.";
      }
      return "Make that folder and the files in it writable for your user again (chmod u+w, or chown when another "
             "user owns them; a read-only file system must be mounted read-write). Vesk stores the dictations it "
             "kept at the next dictation.";
    case Cause::diskFull:
      return "Free some space on that disk. Vesk stores the dictations it kept at the next dictation.";
    case Cause::locked:
      return "Close the program that holds it: Vesk tries again every second and stores what it kept as soon as the "
             "lock goes.";
    case Cause::heldOpen:
      return "Close the other programs that have it open: Vesk tries again every second and stores what it kept as "
             "soon as they have.";
    case Cause::failing:
      break;
  }
  return "Vesk keeps your dictations and tries the store again at the next dictation; the log has the details.";
}

std::string StoreProblem::description() const { return reason() + ". " + advice(); }

}  // namespace vesk
