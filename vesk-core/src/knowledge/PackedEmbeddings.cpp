// Built with -ffp-contract=off: a fused multiply-add would round differently from
// the separate multiply and add that the stored distances are defined by.
#include "vesk-core/src/knowledge/PackedEmbeddings.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <queue>
#include <utility>

namespace vesk_core::knowledge {

namespace {

// Four blocks at a time give independent addition chains to hide the adder's latency.
constexpr size_t kBlocksPerStep = 4;

using Lanes = float __attribute__((vector_size(PackedEmbeddings::kLanes * sizeof(float))));

// Squared distances of every vector in `block_count` blocks (a multiple of
// kBlocksPerStep) to `query`: lane by lane, `sum += (v - q) * (v - q)` in
// dimension order, exactly the scalar loop's rounding. Compiled once per
// instruction set below; the vector type maps onto whatever registers each has.
[[gnu::always_inline]] inline void squared_distances(const float* blocks, size_t block_count, size_t dimensions,
                                                     const float* query, float* out) {
  const size_t block_floats = dimensions * PackedEmbeddings::kLanes;
  for (size_t b = 0; b < block_count; b += kBlocksPerStep) {
    const Lanes* rows[kBlocksPerStep];
    for (size_t j = 0; j < kBlocksPerStep; ++j)
      rows[j] = reinterpret_cast<const Lanes*>(blocks + (b + j) * block_floats);
    Lanes sums[kBlocksPerStep] = {};
    for (size_t d = 0; d < dimensions; ++d) {
      const float q = query[d];
      for (size_t j = 0; j < kBlocksPerStep; ++j) {
        const Lanes t = rows[j][d] - q;
        sums[j] += t * t;
      }
    }
    std::memcpy(out + b * PackedEmbeddings::kLanes, sums, sizeof sums);
  }
}

using DistanceKernel = void (*)(const float*, size_t, size_t, const float*, float*);

void squared_distances_baseline(const float* blocks, size_t block_count, size_t dimensions, const float* query,
                                float* out) {
  squared_distances(blocks, block_count, dimensions, query, out);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void squared_distances_avx2(const float* blocks, size_t block_count, size_t dimensions,
                                                    const float* query, float* out) {
  squared_distances(blocks, block_count, dimensions, query, out);
}

[[gnu::target("avx512f")]] void squared_distances_avx512(const float* blocks, size_t block_count, size_t dimensions,
                                                         const float* query, float* out) {
  squared_distances(blocks, block_count, dimensions, query, out);
}
#endif

DistanceKernel kernel(ScanPath path) {
  switch (path) {
#if defined(__x86_64__)
    case ScanPath::avx512:
      return squared_distances_avx512;
    case ScanPath::avx2:
      return squared_distances_avx2;
#endif
    default:
      return squared_distances_baseline;
  }
}

size_t padded_blocks(size_t count) {
  const size_t blocks = (count + PackedEmbeddings::kLanes - 1) / PackedEmbeddings::kLanes;
  return (blocks + kBlocksPerStep - 1) / kBlocksPerStep * kBlocksPerStep;
}

}  // namespace

void PackedEmbeddings::AlignedFree::operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }

PackedEmbeddings::PackedEmbeddings(size_t dimensions, size_t count)
    : dimensions_(dimensions), capacity_blocks_(padded_blocks(count)) {
  const size_t floats = capacity_blocks_ * dimensions_ * kLanes;
  blocks_.reset(static_cast<float*>(::operator new[](floats * sizeof(float), std::align_val_t{64})));
  std::fill_n(blocks_.get(), floats, 0.0f);
  rowids_.reserve(count);
}

void PackedEmbeddings::append(int64_t rowid, std::span<const float> vector) {
  const size_t index = rowids_.size();
  float* block = blocks_.get() + index / kLanes * dimensions_ * kLanes;
  for (size_t d = 0; d < dimensions_; ++d) block[d * kLanes + index % kLanes] = vector[d];
  rowids_.push_back(rowid);
}

std::vector<ScanPath> supported_scan_paths() {
  std::vector<ScanPath> paths{ScanPath::baseline};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) paths.push_back(ScanPath::avx2);
  if (__builtin_cpu_supports("avx512f")) paths.push_back(ScanPath::avx512);
#endif
  return paths;
}

ScanPath best_scan_path() {
  static const ScanPath best = supported_scan_paths().back();
  return best;
}

std::optional<std::vector<int64_t>> PackedEmbeddings::nearest(std::span<const float> query, size_t k,
                                                              ScanPath path) const {
  const size_t count = rowids_.size();
  if (count == 0 || k == 0) return std::vector<int64_t>{};
  const size_t blocks = padded_blocks(count);
  std::vector<float> distances(blocks * kLanes);
  kernel(path)(blocks_.get(), blocks, dimensions_, query.data(), distances.data());

  // The k best (distance, index) pairs in a max-heap; a later index never displaces
  // an equal distance, which keeps ties in appending order.
  using Entry = std::pair<float, size_t>;
  std::priority_queue<Entry> best;
  for (size_t i = 0; i < count; ++i) {
    const float distance = std::sqrt(distances[i]);
    if (std::isnan(distance)) return std::nullopt;
    if (best.size() < k) {
      best.emplace(distance, i);
    } else if (distance < best.top().first) {
      best.pop();
      best.emplace(distance, i);
    }
  }
  std::vector<int64_t> rowids(best.size());
  for (size_t i = rowids.size(); i-- > 0; best.pop()) rowids[i] = rowids_[best.top().second];
  return rowids;
}

}  // namespace vesk_core::knowledge
