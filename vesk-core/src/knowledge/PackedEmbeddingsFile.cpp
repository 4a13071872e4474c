/*
 * Saves packed vector groups to one file and serves them back from a read-only mapping. Writing
 * assembles the header and group records in memory, then puts them and the blocks in a temporary
 * file that is renamed into place. Mapping accepts a file when its header, exact size and list
 * checksum agree with what the caller expects. Both directions take their offsets from the same
 * size helpers, so a layout change belongs there. Pointers and spans from the accessors point into
 * the mapping and end with the object.
 */
#include "vesk-core/src/knowledge/PackedEmbeddingsFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vesk_core::knowledge {

namespace {

constexpr uint64_t kMagic = 0x314345564b534556ull;  // "VESKVEC1" read as a little-endian word
constexpr uint64_t kFormat = 1;
constexpr size_t kPage = 4096;
constexpr size_t kWord = sizeof(uint64_t);

// The order is the order on disk, and `count` last gives the number of header words, so a field
// added before it also moves the group records.
enum HeaderField : size_t { magic, format, lanes, dimensions, slots, groups, blocks_offset, list_checksum, count };
constexpr size_t kHeaderBytes = HeaderField::count * kWord;

// Rounds up twice, bits to bytes and bytes to words: 100 slots take 13 bytes, hence 2 words. Whole
// words keep the row ids that follow aligned.
size_t validity_words(size_t slots) { return ((slots + 7) / 8 + kWord - 1) / kWord; }
// A group's key, its blocks' checksum, its validity bytes padded to a word, its row ids.
size_t record_words(size_t slots) { return 2 + validity_words(slots) + slots; }
// For 3 groups of 1024 slots, a record is 2 + 16 + 1024 = 1042 words (8336 bytes), so the list
// ends at 64 + 3 * 8336 = 25072 and the blocks start at 28672, the next page boundary.
size_t blocks_offset_for(size_t slots, size_t groups) {
  return (kHeaderBytes + groups * record_words(slots) * kWord + kPage - 1) / kPage * kPage;
}

// Calls `step(done, offset)` (a pread or pwrite of the bytes from `done` on at
// `offset`) until `size` bytes are through; false on any error or end of file.
template <class Step>
bool transfer_all(size_t size, size_t offset, Step step) {
  for (size_t done = 0; done < size;) {
    const ssize_t moved = step(done, static_cast<off_t>(offset + done));
    // Interrupted before any byte moved: `done` is unchanged, so the same range is tried again.
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    done += static_cast<size_t>(moved);
  }
  return true;
}

bool read_all(int fd, std::span<std::byte> bytes, size_t offset) {
  return transfer_all(bytes.size(), offset,
                      [&](size_t done, off_t at) { return ::pread(fd, bytes.data() + done, bytes.size() - done, at); });
}

bool write_all(int fd, std::span<const std::byte> bytes, size_t offset) {
  return transfer_all(bytes.size(), offset, [&](size_t done, off_t at) {
    return ::pwrite(fd, bytes.data() + done, bytes.size() - done, at);
  });
}

}  // namespace

std::string PackedEmbeddingsFile::path_for(const std::string& database_path) { return database_path + "-vectors"; }

PackedEmbeddingsFile::PackedEmbeddingsFile(const void* data, size_t size, size_t slots, size_t groups,
                                           size_t group_floats)
    : data_(data),
      size_(size),
      slots_(slots),
      groups_(groups),
      group_floats_(group_floats),
      record_words_(record_words(slots)) {}

PackedEmbeddingsFile::~PackedEmbeddingsFile() { ::munmap(const_cast<void*>(data_), size_); }

std::shared_ptr<const PackedEmbeddingsFile> PackedEmbeddingsFile::map(const std::string& path, size_t dimensions,
                                                                      size_t slots) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const auto size = regular ? static_cast<size_t>(status.st_size) : 0;
  std::array<uint64_t, HeaderField::count> header{};
  // Anything but a regular file counts as size 0 and fails here, leaving the header zeroed.
  const bool read = size >= kHeaderBytes && read_all(fd, std::as_writable_bytes(std::span(header)), 0);
  // Built only for its padded group size; with no group inserted it takes no vector memory. 1024
  // slots of 384 dimensions give 64 blocks of 6144 floats, 393216 in all.
  const size_t group_floats = PackedEmbeddings(dimensions, slots).group_floats();
  const size_t group_bytes = group_floats * sizeof(float);
  const uint64_t groups = header[HeaderField::groups];
  // The group count is bounded by the size before any product of it is taken.
  const bool shaped = read && header[HeaderField::magic] == kMagic && header[HeaderField::format] == kFormat &&
                      header[HeaderField::lanes] == PackedEmbeddings::kLanes &&
                      header[HeaderField::dimensions] == dimensions && header[HeaderField::slots] == slots &&
                      groups <= size / group_bytes &&
                      header[HeaderField::blocks_offset] == blocks_offset_for(slots, groups) &&
                      size == blocks_offset_for(slots, groups) + groups * group_bytes;
  // Populated at once: one call instead of a fault per page as the first search scans.
  void* mapped = shaped ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  // Owned from here on, so a checksum mismatch below unmaps through the destructor.
  std::shared_ptr<const PackedEmbeddingsFile> file(new PackedEmbeddingsFile(mapped, size, slots, groups, group_floats));
  const auto list =
      std::span(static_cast<const std::byte*>(mapped) + kHeaderBytes, groups * record_words(slots) * kWord);
  if (checksum64(list) != header[HeaderField::list_checksum]) return nullptr;
  return file;
}

const uint64_t* PackedEmbeddingsFile::group_record(size_t group) const {
  return static_cast<const uint64_t*>(data_) + HeaderField::count + group * record_words_;
}

int64_t PackedEmbeddingsFile::key(size_t group) const { return static_cast<int64_t>(group_record(group)[0]); }

uint64_t PackedEmbeddingsFile::checksum(size_t group) const { return group_record(group)[1]; }

std::span<const std::byte> PackedEmbeddingsFile::validity(size_t group) const {
  return std::as_bytes(std::span(group_record(group) + 2, validity_words(slots_))).first((slots_ + 7) / 8);
}

std::span<const int64_t> PackedEmbeddingsFile::rowids(size_t group) const {
  return {reinterpret_cast<const int64_t*>(group_record(group) + 2 + validity_words(slots_)), slots_};
}

const float* PackedEmbeddingsFile::blocks(size_t group) const {
  // The blocks start on a page and a group's size is a multiple of 64 bytes, so each group keeps
  // the alignment that the scan's 16-float vectors need.
  const size_t offset = blocks_offset_for(slots_, groups_) + group * group_floats_ * sizeof(float);
  return reinterpret_cast<const float*>(static_cast<const std::byte*>(data_) + offset);
}

bool PackedEmbeddingsFile::write(const std::string& path, const PackedEmbeddings& packed) {
  const size_t slots = packed.slots(), groups = packed.groups();
  for (size_t g = 0; g < groups; ++g) {
    if (packed.blocks(g) == nullptr) return false;
  }
  const size_t offset = blocks_offset_for(slots, groups);
  // Zero-filled, so the padding after the validity bytes, which the list checksum covers, has
  // fixed contents.
  std::vector<uint64_t> head(offset / kWord);
  for (size_t g = 0; g < groups; ++g) {
    uint64_t* record = head.data() + HeaderField::count + g * record_words(slots);
    record[0] = static_cast<uint64_t>(packed.key(g));
    record[1] = packed.checksum(packed.blocks(g));
    const auto validity = packed.validity(g);
    std::memcpy(record + 2, validity.data(), validity.size());
    const auto rowids = packed.rowids(g);
    std::memcpy(record + 2 + validity_words(slots), rowids.data(), rowids.size_bytes());
  }
  // The checksum spans the records alone, without the header words or the page padding, just as
  // `map` recomputes it.
  const std::array<uint64_t, HeaderField::count> header{
      kMagic,
      kFormat,
      PackedEmbeddings::kLanes,
      packed.dimensions(),
      slots,
      groups,
      offset,
      checksum64(std::as_bytes(std::span(head).subspan(HeaderField::count, groups * record_words(slots))))};
  std::copy(header.begin(), header.end(), head.begin());

  // Readable by the owner only, as mkstemp makes it: the vectors tell what the texts say.
  std::string temporary = path + ".XXXXXX";
  // mkstemp replaces the X's in place, so `temporary` holds the real name for the rename or unlink
  // below.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = write_all(fd, std::as_bytes(std::span(head)), 0);
  const size_t group_bytes = packed.group_floats() * sizeof(float);
  for (size_t g = 0; written && g < groups; ++g)
    written =
        write_all(fd, std::as_bytes(std::span(packed.blocks(g), packed.group_floats())), offset + g * group_bytes);
  // The close stands first so that the descriptor is released even after a failed write; an error
  // it reports also prevents the rename.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vesk_core::knowledge
