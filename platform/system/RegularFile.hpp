#pragma once
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::system {

// Why a file from outside the program was not read or written.
struct FileError {
  enum class Kind {
    missing,     // nothing there (a link that names nothing too)
    notRegular,  // a FIFO, a device, a folder, a socket
    tooLarge,    // over the reader's limit
    failed,      // the system refused (permissions, I/O)
  };
  Kind kind = Kind::failed;
  // Without the path, to follow it: "is a FIFO, not a regular file", "holds 300 MB,
  // more than the 16.8 MB allowed", "cannot be read: Permission denied".
  std::string reason;
  std::error_code code;
};

// One sentence for a file that could not be read, without the full stop:
// "The file "/a/b.json" holds 4.29 GB, more than the 1.05 MB allowed" (sizes as
// ByteCountText.hpp prints them).
std::string fileErrorText(const std::filesystem::path& path, const FileError& error);

// The most a reader takes of a file of each kind. Past it the file is no file of that
// kind (a damaged download, a sparse file of a terabyte) and is refused, with its size,
// before anything is read.
struct ReadLimit {
  static constexpr std::uint64_t reference = 4 << 10;    // a snapshot reference, a download's validator
  static constexpr std::uint64_t metadata = 1 << 20;     // manifests, configurations, model descriptions
  static constexpr std::uint64_t vocabulary = 32 << 20;  // vocabularies, tokenizers, other tables and voice styles
  static constexpr std::uint64_t lexicon = 64 << 20;     // pronunciation lexicons and dictionaries, inflated
  // Other programs' configuration files (an AI client's), which they let grow with history.
  static constexpr std::uint64_t configuration = 64 << 20;
  // Weights and constant tables: the 2^31 bytes that one model file (a protobuf) can hold.
  static constexpr std::uint64_t modelData = 2ull << 30;
};

// "a FIFO", "a character device", "a folder", … for a file's type bits.
std::string fileTypeText(mode_t mode);

// A regular file open for reading (or reading and writing), followed through
// symbolic links. Nothing else is opened: the type is checked before opening, so
// a FIFO is never opened, the file is opened without blocking, and the type is
// checked again on the open descriptor, so a file swapped in between is refused
// too. Closed when it goes.
class RegularFile {
 public:
  static std::expected<RegularFile, FileError> open(const std::filesystem::path& path, bool writable = false);
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int descriptor() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Everything from the start, refused (tooLarge) past `maxBytes`, also when the
  // file grows while it is read.
  std::expected<std::string, FileError> readAll(std::uint64_t maxBytes) const;
  // Up to `size` bytes from `offset` into `into`: how many came (0 at the end).
  std::expected<std::size_t, FileError> readAt(std::uint64_t offset, char* into, std::size_t size) const;
  // Where the file's data goes on at or after `offset`: past a hole (which reads as
  // zeros), or the end when only a hole is left. `offset` itself where the file
  // system cannot tell.
  std::uint64_t dataFrom(std::uint64_t offset) const;
  // Writes `bytes` after the file's last byte and syncs the file. A write that fails
  // part-way (a full disk) is cut back off, so the file keeps its old content whole.
  // The file must be open for writing.
  std::expected<void, std::error_code> append(std::string_view bytes);

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Hands each line of `file` from byte `from` on to `take(text, length)`: its text (without
// the line feed) and length, the text only when the line is at most `maxLineBytes` long (a
// longer one is read past, never held, and a hole in it skipped: zeros hold no line end). With
// `holding`, only the lines that hold one of those texts, and the longer ones (by length
// alone), found by a search through the bytes read: the other lines cost no more than that
// search, however many there are. The reason when a read fails.
template <typename Take>
std::optional<std::string> forEachLine(const RegularFile& file, std::size_t maxLineBytes, Take&& take,
                                       std::uint64_t from = 0, std::span<const std::string_view> holding = {}) {
  const auto holds = [&](std::string_view text) {
    return std::ranges::any_of(holding, [&](std::string_view part) { return text.find(part) != text.npos; });
  };
  std::string line;
  std::uint64_t length = 0;
  std::vector<char> buffer(1 << 16);
  for (std::uint64_t offset = from;;) {
    const auto read = file.readAt(offset, buffer.data(), buffer.size());
    if (!read) return read.error().reason;
    if (*read == 0) break;
    offset += *read;
    for (std::string_view chunk(buffer.data(), *read); !chunk.empty();) {
      if (!holding.empty() && length == 0) {
        // From a line's start, on to the start of the first line that holds one of the texts,
        // or of the last line begun here, which may go on to hold one in the next read.
        auto first = chunk.size();
        for (const auto part : holding) {
          if (const void* at = ::memmem(chunk.data(), first, part.data(), part.size())) {
            first = static_cast<std::size_t>(static_cast<const char*>(at) - chunk.data());
          }
        }
        const auto start = first < chunk.size() ? chunk.rfind('\n', first) : chunk.rfind('\n');
        if (start != std::string_view::npos) chunk.remove_prefix(start + 1);
        if (chunk.empty()) break;
      }
      const auto end = chunk.find('\n');
      const auto part = chunk.substr(0, end);
      length += part.size();
      if (length <= maxLineBytes) line.append(part);
      if (end == std::string_view::npos) break;
      if (holding.empty() || length > maxLineBytes || holds(line)) take(std::string_view(line), length);
      line.clear();
      length = 0;
      chunk.remove_prefix(end + 1);
    }
    if (length > maxLineBytes) {
      const auto data = file.dataFrom(offset);
      length += data - offset;
      offset = data;
    }
  }
  if (length > 0 && (holding.empty() || length > maxLineBytes || holds(line))) take(std::string_view(line), length);
  return std::nullopt;
}

// The whole content of a regular file of at most `maxBytes`.
std::expected<std::string, FileError> readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);

// Replaces a file's content through a temporary file in the same folder, synced,
// a rename and a sync of the folder, so that a crash leaves either the old content
// or the new, never half, and a success lasts.
// The file keeps its permission bits; a symbolic link stays and the file it names
// gets the content (created when it does not exist yet).
std::expected<void, std::error_code> replaceFileContent(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform::system
