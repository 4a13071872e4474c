/*
 * Opens, reads, appends to and replaces files, handing system errors back as values instead of
 * throwing them. A read goes from the path through `open`, which settles the file's type and size,
 * to `readAll`, which loops over `readAt`. Reads and writes name their offset, so none depends on
 * the descriptor's position. Replacing does not go through `RegularFile`: it builds a new file
 * beside the old one and renames it into place.
 */
#include "platform/system/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/system/ByteCountText.hpp"

namespace platform::system {
namespace fs = std::filesystem;

namespace {

// Must be called straight after the failing call, before another one can change errno.
std::error_code lastError() { return {errno, std::system_category()}; }

FileError systemFailure(const std::string& what, std::error_code code) {
  // A path that runs through something other than a folder cannot exist, so it counts as missing
  // too.
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory)
    return {FileError::Kind::missing, "does not exist", code};
  return {FileError::Kind::failed, what + ": " + code.message(), code};
}

FileError notRegular(mode_t mode) {
  return {FileError::Kind::notRegular, "is " + fileTypeText(mode) + ", not a regular file", {}};
}

FileError tooLarge(std::string reason) { return {FileError::Kind::tooLarge, std::move(reason), {}}; }

// Writes all of `bytes` at `offset`, through interrupted and short writes.
std::expected<void, std::error_code> writeAll(int fd, std::string_view bytes, off_t offset) {
  // After a short write of 4 bytes out of 10, the next call writes the other 6 at `offset` + 4.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + written, bytes.size() - written, offset + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(lastError());
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string fileTypeText(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

std::string fileErrorText(const fs::path& path, const FileError& error) {
  return "The file \"" + path.string() + "\" " + error.reason;
}

std::expected<RegularFile, FileError> RegularFile::open(const fs::path& path, bool writable) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return std::unexpected(systemFailure("cannot be read", lastError()));
  if (!S_ISREG(before.st_mode)) return std::unexpected(notRegular(before.st_mode));
  // Should a FIFO take the file's place after the check above, O_NONBLOCK keeps the open from
  // waiting for a writer; O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemFailure(writable ? "cannot be opened" : "cannot be read", lastError()));
  // Owns the descriptor from here on, so the early returns below close it.
  RegularFile file(fd, 0);
  struct stat after {};
  if (::fstat(fd, &after) != 0) return std::unexpected(systemFailure("cannot be read", lastError()));
  if (!S_ISREG(after.st_mode)) return std::unexpected(notRegular(after.st_mode));
  file.size_ = static_cast<std::uint64_t>(after.st_size);
  return file;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Without this test, assigning an object to itself would close its descriptor and then keep the
  // closed number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::expected<std::string, FileError> RegularFile::readAll(std::uint64_t maxBytes) const {
  // Refused by the size seen at opening, before any memory is reserved for it.
  if (size_ > maxBytes) {
    const auto [size, limit] = byteCountTexts(size_, maxBytes);
    return std::unexpected(tooLarge("holds " + size + ", more than the " + limit + " allowed"));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size_));
  char buffer[65536];
  for (;;) {
    // The length read so far is the next offset, so a short read just goes on; only a read of 0
    // bytes is the end.
    const auto n = readAt(bytes.size(), buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return bytes;
    // Checked before appending, so `bytes` never holds more than the limit.
    if (bytes.size() + *n > maxBytes) {
      return std::unexpected(tooLarge("grew past the " + byteCountText(maxBytes) + " allowed while it was read"));
    }
    bytes.append(buffer, *n);
  }
}

std::expected<std::size_t, FileError> RegularFile::readAt(std::uint64_t offset, char* into, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, into, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(systemFailure("cannot be read", lastError()));
  }
}

std::uint64_t RegularFile::dataFrom(std::uint64_t offset) const {
  const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  // Never less than `offset`: `forEachLine` subtracts it from the result, and an unsigned
  // difference would wrap.
  if (data >= 0) return std::max(offset, static_cast<std::uint64_t>(data));
  // ENXIO means that no data follows `offset`, so the end of the file is the answer; other errors
  // leave the offset as it is.
  if (errno != ENXIO) return offset;
  struct stat status {};
  return ::fstat(fd_, &status) == 0 ? std::max(offset, static_cast<std::uint64_t>(status.st_size)) : offset;
}

std::expected<void, std::error_code> RegularFile::append(std::string_view bytes) {
  struct stat status {};
  // The present end, not `size_`, which may be out of date. The same length is what a failure cuts
  // the file back to.
  if (::fstat(fd_, &status) != 0) return std::unexpected(lastError());
  if (auto written = writeAll(fd_, bytes, status.st_size); !written) {
    // Nothing half-written stays behind.
    (void)!::ftruncate(fd_, status.st_size);
    return written;
  }
  if (::fsync(fd_) != 0) {
    // Kept before the cut, which may change errno.
    const auto error = lastError();
    (void)!::ftruncate(fd_, status.st_size);
    return std::unexpected(error);
  }
  return {};
}

std::expected<std::string, FileError> readRegularFile(const fs::path& path, std::uint64_t maxBytes) {
  auto file = RegularFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return file->readAll(maxBytes);
}

std::expected<void, std::error_code> replaceFileContent(const fs::path& path, std::string_view bytes) {
  // The file a link names, also one that does not exist yet (which is created).
  fs::path target = path;
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    // Ends a circle of links, which would otherwise be followed forever.
    if (hops == 40) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return std::unexpected(ec);
    // A relative link counts from the folder it lies in: /etc/a.json naming ../data/b.json gives
    // /etc/../data/b.json.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // In the target's own folder, because a rename cannot cross file systems.
  const fs::path temporary =
      target.parent_path() / ("." + target.filename().native() + ".tmp-" + std::to_string(::getpid()));
  // O_EXCL fails when the name is taken, so neither a file nor a link already there is written
  // through.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(lastError());
  const auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  // A file may hold secrets: it must not become more readable than it was.
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(lastError());
  if (auto written = writeAll(fd, bytes, 0); !written) return fail(written.error());
  // Synced before the rename, or a crash could leave the final name on content that never reached
  // the disk.
  if (::fsync(fd) != 0) return fail(lastError());
  // A close can still report a write error. The descriptor is not to be closed twice, so `fail` is
  // not used from here on.
  if (::close(fd) != 0) {
    const std::error_code error = lastError();
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::error_code error = lastError();
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  // The rename lasts through a crash only once the folder holding it is on the disk
  // (a file system that cannot sync folders says EINVAL: nothing to wait for there).
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place by now; an error from here on means only that it may not
  // outlast a crash.
  if (folderFd < 0) return std::unexpected(lastError());
  const bool synced = ::fsync(folderFd) == 0 || errno == EINVAL;
  const std::error_code error = lastError();
  ::close(folderFd);
  if (!synced) return std::unexpected(error);
  return {};
}

}  // namespace platform::system
