/*
 * Reads and replaces whole files with POSIX calls, returning the system's error code on failure.
 * Replacement resolves a link, fills and syncs a temporary file, then renames it over the target;
 * a failure after its creation removes it.
 */
#include "apps/vesk-mcp/src/install/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk_mcp::install {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::expected<void, std::error_code> write_file_atomically(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::path target = path;
  // Renaming over the link itself would replace the link, so the work moves to the file it leads
  // to.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return std::unexpected(ec);
    target = resolved;
  }

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  const fs::path temporary =
      target.parent_path() / ("." + target.filename().native() + ".tmp-" + std::to_string(::getpid()));
  // O_EXCL fails on a leftover of the same name instead of writing into it. For config.toml and
  // process 42 the name is .config.toml.tmp-42.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  const auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  // A configuration file may hold secrets beside our entry: it must not become more readable.
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(last_error());
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_error());
    written += static_cast<std::size_t>(n);
  }
  // The bytes must be on disk before the rename makes them the file's content, or a crash could
  // leave an empty or partial file.
  if (::fsync(fd) != 0) return fail(last_error());
  // Not through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const std::error_code error = last_error();
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::error_code error = last_error();
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace vesk_mcp::install
