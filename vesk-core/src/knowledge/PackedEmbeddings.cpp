// Built with -ffp-contract=off: a fused multiply-add would round differently from
// the separate multiply and add that the stored distances are defined by.
#include "vesk-core/src/knowledge/PackedEmbeddings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <queue>
#include <utility>

namespace vesk_core::knowledge {

namespace {

constexpr size_t kLanes = PackedEmbeddings::kLanes;
// Four blocks at a time give independent addition chains to hide the adder's latency.
constexpr size_t kBlocksPerStep = 4;

using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using LaneIndices = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));

// Squared distances of every vector in `block_count` blocks (a multiple of
// kBlocksPerStep) to `query`: lane by lane, `sum += (v - q) * (v - q)` in
// dimension order, exactly the scalar loop's rounding. Compiled once per
// instruction set below; the vector type maps onto whatever registers each has.
[[gnu::always_inline]] inline void squared_distances(const float* blocks, size_t block_count, size_t dimensions,
                                                     const float* query, float* out) {
  const size_t block_floats = dimensions * kLanes;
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
    std::memcpy(out + b * kLanes, sums, sizeof sums);
  }
}

// One stage of a 16 by 16 transposition: rows i and i + B (for every i without bit
// B) swap their off-diagonal blocks of B values.
template <size_t B, size_t... J>
[[gnu::always_inline]] inline void transpose_stage(Lanes* rows, std::index_sequence<J...>) {
  constexpr LaneIndices low = {static_cast<int32_t>((J & B) == 0 ? J : kLanes + J - B)...};
  constexpr LaneIndices high = {static_cast<int32_t>((J & B) == 0 ? J + B : kLanes + J)...};
#pragma GCC unroll 16
  for (size_t i = 0; i < kLanes; ++i) {
    if ((i & B) != 0) continue;
    const Lanes a = rows[i];
    const Lanes b = rows[i + B];
    rows[i] = __builtin_shuffle(a, b, low);
    rows[i + B] = __builtin_shuffle(a, b, high);
  }
}

// Sixteen rows of `dimensions` floats (a multiple of 16) into one block: the rows
// become the lanes. Pure data movement, so every instruction set gives the same bits.
[[gnu::always_inline]] inline void pack_block(const float* rows, size_t dimensions, float* block) {
  for (size_t d0 = 0; d0 < dimensions; d0 += kLanes) {
    Lanes tile[kLanes];
#pragma GCC unroll 16
    for (size_t i = 0; i < kLanes; ++i) std::memcpy(&tile[i], rows + i * dimensions + d0, sizeof(Lanes));
    constexpr auto lanes = std::make_index_sequence<kLanes>{};
    transpose_stage<8>(tile, lanes);
    transpose_stage<4>(tile, lanes);
    transpose_stage<2>(tile, lanes);
    transpose_stage<1>(tile, lanes);
    std::memcpy(block + d0 * kLanes, tile, sizeof tile);
  }
}

struct Kernels {
  void (*squared_distances)(const float*, size_t, size_t, const float*, float*);
  void (*pack_block)(const float*, size_t, float*);
};

void squared_distances_baseline(const float* blocks, size_t count, size_t dimensions, const float* query, float* out) {
  squared_distances(blocks, count, dimensions, query, out);
}
void pack_block_baseline(const float* rows, size_t dimensions, float* block) { pack_block(rows, dimensions, block); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void squared_distances_avx2(const float* blocks, size_t count, size_t dimensions,
                                                    const float* query, float* out) {
  squared_distances(blocks, count, dimensions, query, out);
}
[[gnu::target("avx2")]] void pack_block_avx2(const float* rows, size_t dimensions, float* block) {
  pack_block(rows, dimensions, block);
}
[[gnu::target("avx512f")]] void squared_distances_avx512(const float* blocks, size_t count, size_t dimensions,
                                                         const float* query, float* out) {
  squared_distances(blocks, count, dimensions, query, out);
}
[[gnu::target("avx512f")]] void pack_block_avx512(const float* rows, size_t dimensions, float* block) {
  pack_block(rows, dimensions, block);
}
#endif

Kernels kernels(ScanPath path) {
  switch (path) {
#if defined(__x86_64__)
    case ScanPath::avx512:
      return {squared_distances_avx512, pack_block_avx512};
    case ScanPath::avx2:
      return {squared_distances_avx2, pack_block_avx2};
#endif
    default:
      return {squared_distances_baseline, pack_block_baseline};
  }
}

size_t blocks_per_group(size_t slots) {
  const size_t blocks = (slots + kLanes - 1) / kLanes;
  return (blocks + kBlocksPerStep - 1) / kBlocksPerStep * kBlocksPerStep;
}

// Vectors read from the table at a time: four blocks, small enough to stay in the cache.
constexpr size_t kRowsPerPiece = kBlocksPerStep * kLanes;

// Blocks are read as whole vector registers.
constexpr size_t kAlignment = sizeof(Lanes);
struct AlignedDelete {
  void operator()(float* p) const { ::operator delete[](p, std::align_val_t{kAlignment}); }
};

}  // namespace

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

PackedEmbeddings::PackedEmbeddings(size_t dimensions, size_t slots)
    : dimensions_(dimensions),
      slots_(slots),
      group_blocks_(blocks_per_group(slots)),
      group_floats_(group_blocks_ * dimensions * kLanes) {}

size_t PackedEmbeddings::copied_groups() const {
  return static_cast<size_t>(std::ranges::count_if(groups_, [](const Group& group) { return group.copied; }));
}

size_t PackedEmbeddings::size() const {
  size_t count = 0;
  for (const Group& group : groups_) {
    for (const std::byte bits : group.validity)
      count += static_cast<size_t>(std::popcount(std::to_integer<unsigned>(bits)));
  }
  return count;
}

bool PackedEmbeddings::valid(const Group& group, size_t slot) const {
  return (std::to_integer<unsigned>(group.validity[slot / 8]) >> (slot % 8) & 1u) != 0;
}

void PackedEmbeddings::insert_group(size_t group, int64_t key) {
  if (vectors_.capacity() < (groups_.size() + 1) * group_floats_) {
    // A quarter more than needed, so that a growing table is remapped now and then only;
    // memory is taken only as groups are copied into it.
    vectors_.reserve((groups_.size() + 1 + groups_.size() / 4) * group_floats_);
  }
  groups_.insert(groups_.begin() + static_cast<std::ptrdiff_t>(group),
                 Group{key, std::vector<std::byte>((slots_ + 7) / 8), std::vector<int64_t>(slots_), false});
  const size_t later = groups_.size() - 1 - group;
  if (later > 0) std::memmove(blocks_of(group + 1), blocks_of(group), later * group_floats_ * sizeof(float));
}

void PackedEmbeddings::remove_group(size_t group) {
  const size_t later = groups_.size() - 1 - group;
  if (later > 0) std::memmove(blocks_of(group), blocks_of(group + 1), later * group_floats_ * sizeof(float));
  groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(group));
}

void PackedEmbeddings::set_slots(size_t group, std::span<const std::byte> validity, std::span<const int64_t> rowids) {
  Group& target = groups_[group];
  std::copy(validity.begin(), validity.end(), target.validity.begin());
  std::copy(rowids.begin(), rowids.end(), target.rowids.begin());
  target.copied = false;
}

bool PackedEmbeddings::read_group(size_t group, RowSource& source, float* blocks, bool keep,
                                  std::span<const float> query, float* distances, ScanPath path) const {
  const Kernels kernel = kernels(path);
  const size_t block_floats = dimensions_ * kLanes;
  std::vector<float> rows(kRowsPerPiece * dimensions_);
  for (size_t first = 0; first < slots_; first += kRowsPerPiece) {
    const size_t count = std::min(kRowsPerPiece, slots_ - first);
    if (!source.read(groups_[group].key, first, std::span(rows).first(count * dimensions_))) return false;
    // Kept pieces go to their place in the group; the others to `blocks`, one at a time.
    float* piece = keep ? blocks + first / kLanes * block_floats : blocks;
    size_t i = 0;
    if (dimensions_ % kLanes == 0) {
      for (; i + kLanes <= count; i += kLanes)
        kernel.pack_block(rows.data() + i * dimensions_, dimensions_, piece + i / kLanes * block_floats);
    }
    for (; i < count; ++i) {
      float* block = piece + i / kLanes * block_floats;
      for (size_t d = 0; d < dimensions_; ++d) block[d * kLanes + i % kLanes] = rows[i * dimensions_ + d];
    }
    kernel.squared_distances(piece, kBlocksPerStep, dimensions_, query.data(), distances + first);
  }
  return true;
}

bool PackedEmbeddings::copy_groups(RowSource& source, size_t budget, ScanPath path) {
  // The scan kernels compute distances as they pack: to a zero query, into scratch.
  const std::vector<float> origin(dimensions_, 0.0f);
  std::vector<float> distances(group_blocks_ * kLanes);
  for (size_t g = 0; g < groups_.size() && budget > 0; ++g) {
    if (groups_[g].copied) continue;
    if (!read_group(g, source, blocks_of(g), true, origin, distances.data(), path)) return false;
    groups_[g].copied = true;
    --budget;
  }
  return true;
}

std::optional<std::vector<int64_t>> PackedEmbeddings::nearest(std::span<const float> query, size_t k, RowSource& source,
                                                              size_t copy_budget, ScanPath path) {
  if (groups_.empty() || k == 0) return std::vector<int64_t>{};
  const size_t group_distances = group_blocks_ * kLanes;
  std::vector<float> distances(groups_.size() * group_distances);
  // Blocks of a group read without being kept, aligned like the copy's.
  std::unique_ptr<float[], AlignedDelete> piece;
  for (size_t g = 0; g < groups_.size(); ++g) {
    float* out = distances.data() + g * group_distances;
    Group& group = groups_[g];
    if (group.copied) {
      kernels(path).squared_distances(blocks_of(g), group_blocks_, dimensions_, query.data(), out);
      continue;
    }
    const bool keep = copy_budget > 0;
    if (!keep && !piece) {
      piece.reset(static_cast<float*>(
          ::operator new[](kBlocksPerStep* dimensions_* kLanes * sizeof(float), std::align_val_t{kAlignment})));
    }
    if (!read_group(g, source, keep ? blocks_of(g) : piece.get(), keep, query, out, path)) return std::nullopt;
    if (keep) {
      group.copied = true;
      --copy_budget;
    }
  }

  // The k best (distance, rank) pairs in a max-heap, where rank is the tie order
  // (group by group, each from its highest slot down); a later rank never displaces
  // an equal distance. The square root is monotonic, so a squared distance above the
  // worst kept one cannot displace it and needs no root taken (NaN still gets one).
  struct Entry {
    float distance;
    size_t rank;
    float squared;
    bool operator<(const Entry& other) const {
      return std::pair(distance, rank) < std::pair(other.distance, other.rank);
    }
  };
  std::priority_queue<Entry> best;
  float worst_squared = std::numeric_limits<float>::infinity();
  for (size_t g = 0; g < groups_.size(); ++g) {
    const float* group_distance = distances.data() + g * group_distances;
    for (size_t slot = slots_; slot-- > 0;) {
      if (!valid(groups_[g], slot)) continue;
      const float squared = group_distance[slot];
      if (squared > worst_squared) continue;
      const float distance = std::sqrt(squared);
      if (std::isnan(distance)) return std::nullopt;
      const size_t rank = g * slots_ + (slots_ - 1 - slot);
      if (best.size() < k) {
        best.push({distance, rank, squared});
      } else if (distance < best.top().distance) {
        best.pop();
        best.push({distance, rank, squared});
      } else {
        continue;
      }
      if (best.size() == k) worst_squared = best.top().squared;
    }
  }
  std::vector<int64_t> rowids(best.size());
  for (size_t i = rowids.size(); i-- > 0; best.pop()) {
    const size_t rank = best.top().rank;
    rowids[i] = groups_[rank / slots_].rowids[slots_ - 1 - rank % slots_];
  }
  return rowids;
}

}  // namespace vesk_core::knowledge
