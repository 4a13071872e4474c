#pragma once
// An in-memory copy of stored embeddings for exact nearest-neighbour search by L2
// distance, computed bit for bit as sqlite-vec computes it: each distance is a
// float sum of squared differences taken in dimension order, then its square root.
// Vectors are interleaved in blocks of 16, so one SIMD lane accumulates one stored
// vector in that same order while the lanes work side by side, on the widest
// instruction set the processor has (chosen at run time).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vesk_core::knowledge {

// The instruction sets the distance scan is compiled for; all give the same bits.
enum class ScanPath { baseline, avx2, avx512 };
// The paths this processor can run, the baseline first and the widest last.
std::vector<ScanPath> supported_scan_paths();
// The widest supported path: the one every search uses.
ScanPath best_scan_path();

class PackedEmbeddings {
 public:
  static constexpr size_t kLanes = 16;

  // Room for `count` vectors of `dimensions` floats; throws std::bad_alloc.
  PackedEmbeddings(size_t dimensions, size_t count);

  // Appends one vector. Order of appending is the tie order: among equal
  // distances the earlier-appended vector ranks first.
  void append(int64_t rowid, std::span<const float> vector);

  size_t size() const { return rowids_.size(); }
  size_t dimensions() const { return dimensions_; }

  // The rowids of the `k` nearest vectors to `query` (`dimensions()` values),
  // nearest first, ties by appending order; nothing when a distance is NaN, as
  // such a distance has no place in the order. `path` must be a supported one.
  std::optional<std::vector<int64_t>> nearest(std::span<const float> query, size_t k,
                                              ScanPath path = best_scan_path()) const;

 private:
  struct AlignedFree {
    void operator()(float* p) const;
  };

  size_t dimensions_;
  size_t capacity_blocks_;
  std::unique_ptr<float[], AlignedFree> blocks_;  // [block][dimension][lane]
  std::vector<int64_t> rowids_;
};

}  // namespace vesk_core::knowledge
