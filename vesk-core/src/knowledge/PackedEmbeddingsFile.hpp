#pragma once
// The copy of the vector table kept on disk beside the database ("vesk.sqlite" has
// "vesk.sqlite-vectors"), so that a fresh handle maps the vectors instead of reading
// every storage chunk from the table: each group's key, validity bits, row ids and
// blocks exactly as `PackedEmbeddings` holds them, with a checksum of the blocks per
// group and one of the header and the group list.
//
// The file is only a cache. Mapping it checks the format, the sizes and the group
// list's checksum; each group's blocks are checked against theirs when first scanned
// (`PackedEmbeddings::adopt_blocks`); whether the groups still match the table is the
// reader's to check. It is written to a temporary file beside it and renamed over it,
// so a mapping never sees it change, and a crash leaves the old file or a temporary
// one; removing it loses nothing. Mapped, its pages are shared by every process that
// searches the same database (the app and vesk-mcp).
//
// Layout (native byte order, every field 8 bytes): the header (magic, format, lanes,
// dimensions, slots, groups, offset of the blocks, checksum), then per group its key,
// the blocks' checksum, the validity bytes padded to 8 and the row ids; the blocks of
// every group follow from a page boundary on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "vesk-core/src/knowledge/PackedEmbeddings.hpp"

namespace vesk_core::knowledge {

class PackedEmbeddingsFile {
 public:
  // The file beside the database file at `database_path`.
  static std::string path_for(const std::string& database_path);

  // Maps the file at `path`; nothing when it is missing, unreadable or not a whole,
  // consistent file of this format for groups of `dimensions` x `slots`.
  static std::shared_ptr<const PackedEmbeddingsFile> map(const std::string& path, size_t dimensions, size_t slots);

  // Writes every group of `packed` to `path`; false when a group holds no blocks or
  // the file cannot be written (nothing is left behind then).
  static bool write(const std::string& path, const PackedEmbeddings& packed);

  PackedEmbeddingsFile(const PackedEmbeddingsFile&) = delete;
  PackedEmbeddingsFile& operator=(const PackedEmbeddingsFile&) = delete;
  ~PackedEmbeddingsFile();

  size_t groups() const { return groups_; }
  int64_t key(size_t group) const;
  std::span<const std::byte> validity(size_t group) const;
  std::span<const int64_t> rowids(size_t group) const;
  uint64_t checksum(size_t group) const;
  // The group's blocks, group_floats() values.
  const float* blocks(size_t group) const;

 private:
  PackedEmbeddingsFile(const void* data, size_t size, size_t slots, size_t groups, size_t group_floats);
  const uint64_t* group_record(size_t group) const;

  const void* data_;
  size_t size_;
  size_t slots_, groups_, group_floats_, record_words_;
};

}  // namespace vesk_core::knowledge
