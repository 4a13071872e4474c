#pragma once
// Exact nearest-neighbour search by L2 distance over the vector table's storage, with
// distances computed bit for bit as sqlite-vec computes them: each is a float sum of
// squared differences taken in dimension order, then its square root.
//
// The search mirrors the table's storage chunks one for one (groups here): each group
// has the chunk's slots, with a validity bit and a row id per slot. A group's vectors
// are read from the table (a RowSource) while they are scanned and, up to a budget per
// search, kept in memory in blocks of 16 interleaved vectors, so that later searches
// scan the copy instead: one SIMD lane accumulates one vector in dimension order while
// the lanes work side by side, on the widest instruction set the processor has (chosen
// at run time). The first search of a large table thus costs about what a search of
// the table itself costs, and the copy fills over the next searches. A group whose
// chunk changed is read again on the next search, and only that group.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vesk-core/src/knowledge/LargeBuffer.hpp"

namespace vesk_core::knowledge {

// The instruction sets the distance scan is compiled for; all give the same bits.
enum class ScanPath { baseline, avx2, avx512 };
// The paths this processor can run, the baseline first and the widest last.
std::vector<ScanPath> supported_scan_paths();
// The widest supported path: the one every search uses.
ScanPath best_scan_path();

// Where the vectors of a group come from: the table's storage chunk with the group's key.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Fills `rows` (whole vectors, one after the other) from slot `first_slot` of the
  // chunk `key` on; false when they cannot be read.
  virtual bool read(int64_t key, size_t first_slot, std::span<float> rows) = 0;
};

class PackedEmbeddings {
 public:
  static constexpr size_t kLanes = 16;

  // Groups of `slots` slots of `dimensions` floats each.
  PackedEmbeddings(size_t dimensions, size_t slots);

  size_t dimensions() const { return dimensions_; }
  size_t slots() const { return slots_; }
  size_t groups() const { return groups_.size(); }
  // How many groups hold their vectors in memory.
  size_t copied_groups() const;
  // The number of valid slots in all groups.
  size_t size() const;

  int64_t key(size_t group) const { return groups_[group].key; }
  std::span<const std::byte> validity(size_t group) const { return groups_[group].validity; }
  std::span<const int64_t> rowids(size_t group) const { return groups_[group].rowids; }

  // Makes room for a group before the one at `group` (or at the end when `group` is
  // groups()), with every slot invalid. Throws std::bad_alloc.
  void insert_group(size_t group, int64_t key);
  void remove_group(size_t group);
  // The group's validity bits (slot i is bit i % 8 of byte i / 8) and row ids, one per
  // slot. Its vectors are read again by the next search.
  void set_slots(size_t group, std::span<const std::byte> validity, std::span<const int64_t> rowids);

  // The row ids of the `k` nearest valid vectors to `query` (`dimensions()` values),
  // nearest first. Ties go to the earlier group, and inside a group to the higher slot:
  // the order in which the vector table ranks equal distances. Groups not in memory are
  // read from `source`, and at most `copy_budget` of them are kept. Nothing when a
  // distance is NaN, as such a distance has no place in the order, or when `source`
  // fails. `path` must be a supported one. Throws std::bad_alloc.
  std::optional<std::vector<int64_t>> nearest(std::span<const float> query, size_t k, RowSource& source,
                                              size_t copy_budget, ScanPath path = best_scan_path());
  // Reads up to `budget` groups that are not in memory yet from `source` and keeps them,
  // with no search: a copy filled ahead of the searches that would fill it. False when
  // `source` fails. Throws std::bad_alloc.
  bool copy_groups(RowSource& source, size_t budget, ScanPath path = best_scan_path());

 private:
  struct Group {
    int64_t key = 0;
    std::vector<std::byte> validity;
    std::vector<int64_t> rowids;
    bool copied = false;  // whether blocks_of() holds its vectors
  };
  float* blocks_of(size_t group) const { return vectors_.data() + group * group_floats_; }
  bool valid(const Group& group, size_t slot) const;
  // Reads a group's vectors from `source` piece by piece and puts each piece's squared
  // distances in `distances` while it is in the cache. Kept, the pieces fill the
  // group's `blocks`; otherwise each in turn goes to `blocks`, room for one piece.
  bool read_group(size_t group, RowSource& source, float* blocks, bool keep, std::span<const float> query,
                  float* distances, ScanPath path) const;

  size_t dimensions_;
  size_t slots_;
  size_t group_blocks_;  // blocks per group, padding included
  size_t group_floats_;
  std::vector<Group> groups_;
  LargeBuffer<float> vectors_;  // [group][block][dimension][lane]
};

}  // namespace vesk_core::knowledge
