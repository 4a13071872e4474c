// Centroid linkage in the manner of the fast generic agglomeration for vectors: new
// nodes get new labels, each node keeps a lower bound of its squared distance to the
// nearest active node of smaller label (exact when that candidate is still active),
// and a binary min-heap over those bounds picks the next merge. No distance matrix
// is kept: memory grows linearly with the number of rows.
//
// Nearly all the time goes into scans: the nearest active node of smaller label to one
// node. A scan first reads each node's distances to a few pivots (leaves spread over
// the data), which bound its distance to the scanned node from below by the triangle
// inequality, and computes the full distance only where that bound does not rule the
// node out. On data that forms clusters, such as speakers' voice embeddings, most
// nodes are ruled out; the distances that decide are computed as before, so the
// dendrogram is the same. Large inputs spread their first scans over several threads.
//
// Every node's vector has a row of its own only while the node is active: the rows of
// the input hold the leaves, and a merged node's centroid overwrites the row of one of
// the two nodes it replaces, so the linkage needs no more rows than it was given.
#include "Corvane/Diarizer/Offline/Clustering/FastClusterWrapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A squared distance came out NaN.
struct nan_error {};

// Node labels reach 2N − 2, past the 32-bit range for the largest N accepted.
using Label = std::int64_t;

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_DISTANCE_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define CORVANE_DISTANCE_CLONES
#endif

// out[j] = Σ_d (x[d] − rows[j][d])², summed in coordinate order, each term added with
// a fused multiply-add, so the value is the same on every processor. Four rows run
// side by side to keep the (serial) sums from waiting on each other.
CORVANE_DISTANCE_CLONES
void squaredDistances(const double* x, const double* const* rows, std::size_t count, std::size_t dimension,
                      double* out) {
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const double *r0 = rows[j], *r1 = rows[j + 1], *r2 = rows[j + 2], *r3 = rows[j + 3];
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t d = 0; d < dimension; ++d) {
      const double t = x[d];
      const double e0 = t - r0[d], e1 = t - r1[d], e2 = t - r2[d], e3 = t - r3[d];
      s0 = std::fma(e0, e0, s0);
      s1 = std::fma(e1, e1, s1);
      s2 = std::fma(e2, e2, s2);
      s3 = std::fma(e3, e3, s3);
    }
    out[j] = s0;
    out[j + 1] = s1;
    out[j + 2] = s2;
    out[j + 3] = s3;
  }
  for (; j < count; ++j) {
    const double* r = rows[j];
    double s = 0;
    for (std::size_t d = 0; d < dimension; ++d) {
      const double e = x[d] - r[d];
      s = std::fma(e, e, s);
    }
    out[j] = s;
  }
}

// The vectors of the active nodes, one row each in the caller's rows: leaf i in row i,
// a merged node in the row of the first node it replaces.
struct CentroidDissimilarity {
  CentroidDissimilarity(double* rows, Label count, Label dimension)
      : rows(rows),
        dimension(dimension),
        rowOf(static_cast<std::size_t>(2 * count - 1), 0),
        members(static_cast<std::size_t>(2 * count - 1), 0) {
    for (Label i = 0; i < count; ++i) {
      rowOf[static_cast<std::size_t>(i)] = i;
      members[static_cast<std::size_t>(i)] = 1;
    }
  }

  // The row of an active node (and of nothing else once the node is merged).
  Label row(Label label) const { return rowOf[static_cast<std::size_t>(label)]; }
  const double* vector(Label label) const {
    return rows + static_cast<std::size_t>(row(label)) * static_cast<std::size_t>(dimension);
  }

  // The centroid of `merged`: (a × |a| + b × |b|) / (|a| + |b|) per coordinate, written
  // over a's row (each coordinate read before it is written).
  void merge(Label a, Label b, Label merged) {
    const double na = static_cast<double>(members[static_cast<std::size_t>(a)]);
    const double nb = static_cast<double>(members[static_cast<std::size_t>(b)]);
    const double total = na + nb;
    const double* vb = vector(b);
    double* target = rows + static_cast<std::size_t>(row(a)) * static_cast<std::size_t>(dimension);
    for (Label d = 0; d < dimension; ++d) target[d] = std::fma(target[d], na, vb[d] * nb) / total;
    rowOf[static_cast<std::size_t>(merged)] = row(a);
    members[static_cast<std::size_t>(merged)] =
        members[static_cast<std::size_t>(a)] + members[static_cast<std::size_t>(b)];
  }

  double* rows;
  Label dimension;
  std::vector<Label> rowOf;
  std::vector<std::int64_t> members;
};

// Pivots per node: enough to separate a few dozen clusters, few enough that reading a
// node's pivot distances costs a small part of one full distance.
constexpr std::size_t kPivots = 16;
// Nodes per block of the pivot table: one 512-bit register of floats.
constexpr std::size_t kLanes = 16;

// out[16b + lane] = max_j |query[j] − pivot distance j of the node in that lane of block
// b|: by the triangle inequality, at most the distance between the two nodes.
CORVANE_DISTANCE_CLONES
void pivotLowerBounds(const float* query, const float* blocks, std::size_t blockCount, float* out) {
  for (std::size_t b = 0; b < blockCount; ++b) {
    const float* block = blocks + b * kPivots * kLanes;
    float bounds[kLanes] = {};
    for (std::size_t j = 0; j < kPivots; ++j) {
      for (std::size_t lane = 0; lane < kLanes; ++lane)
        bounds[lane] = std::max(bounds[lane], std::fabs(query[j] - block[j * kLanes + lane]));
    }
    std::copy(bounds, bounds + kLanes, out + b * kLanes);
  }
}
// Σ_d (query[d] − row[d])² in float, summed in whatever order is quickest: an estimate
// whose error the linkage bounds, never a distance it reports.
CORVANE_DISTANCE_CLONES
float approximateSquaredDistance(const float* query, const float* row, std::size_t dimension) {
  constexpr std::size_t kPartials = 16;
  float partials[kPartials] = {};
  std::size_t d = 0;
  for (; d + kPartials <= dimension; d += kPartials) {
    for (std::size_t lane = 0; lane < kPartials; ++lane) {
      const float e = query[d + lane] - row[d + lane];
      partials[lane] += e * e;
    }
  }
  for (std::size_t lane = 0; d < dimension; ++d, ++lane) {
    const float e = query[d] - row[d];
    partials[lane] += e * e;
  }
  float sum = 0;
  for (const float partial : partials) sum += partial;
  return sum;
}
#undef CORVANE_DISTANCE_CLONES

// The active nodes' distances to the pivots, one slot per node in increasing label
// order, sixteen slots to a block ([block][pivot][lane]). A merged node is appended (its
// label is the largest yet); a removed one leaves a dead slot until the dead slots
// outnumber the live ones, when the live ones move up, keeping their order.
class PivotTable {
 public:
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

  explicit PivotTable(Label count)
      // Compaction keeps the slots in use below 4/3 of the nodes alive at the last one.
      : capacity_(blocksFor(static_cast<std::size_t>(count) + static_cast<std::size_t>(count) / 2 + 1) * kLanes),
        blocks_(capacity_ * kPivots, 0.0f),
        slotLabel_(capacity_, 0),
        alive_(capacity_, 0),
        slotOf_(static_cast<std::size_t>(2 * count - 1), none) {}

  static std::size_t blocksFor(std::size_t slots) { return (slots + kLanes - 1) / kLanes; }
  std::size_t capacity() const { return capacity_; }
  bool isActive(Label label) const { return slotOf_[static_cast<std::size_t>(label)] != none; }
  bool alive(std::size_t slot) const { return alive_[slot] != 0; }
  Label label(std::size_t slot) const { return slotLabel_[slot]; }
  // The smallest active label.
  Label firstLabel() const { return slotLabel_[first_]; }

  // How many slots hold labels below `limit`: those a scan for a node of that label reads.
  std::size_t slotsBelow(Label limit) const {
    return static_cast<std::size_t>(std::lower_bound(slotLabel_.begin(), slotLabel_.begin() + used_, limit) -
                                    slotLabel_.begin());
  }

  // The bounds of the first `slots` slots (and the rest of their last block).
  void lowerBounds(const float* query, std::size_t slots, float* out) const {
    pivotLowerBounds(query, blocks_.data(), blocksFor(slots), out);
  }

  void append(Label label, const float* distances) {
    if (used_ == capacity_ || used_ - live_ >= live_) compact();
    for (std::size_t j = 0; j < kPivots; ++j) blocks_[position(used_, j)] = distances[j];
    slotLabel_[used_] = label;
    alive_[used_] = 1;
    slotOf_[static_cast<std::size_t>(label)] = used_;
    ++used_;
    ++live_;
  }

  void remove(Label label) {
    alive_[slotOf_[static_cast<std::size_t>(label)]] = 0;
    slotOf_[static_cast<std::size_t>(label)] = none;
    --live_;
    while (first_ < used_ && !alive(first_)) ++first_;
  }

 private:
  static std::size_t position(std::size_t slot, std::size_t pivot) {
    return (slot / kLanes) * kPivots * kLanes + pivot * kLanes + slot % kLanes;
  }

  void compact() {
    std::size_t kept = 0;
    for (std::size_t slot = 0; slot < used_; ++slot) {
      if (!alive(slot)) continue;
      if (kept != slot) {
        for (std::size_t j = 0; j < kPivots; ++j) blocks_[position(kept, j)] = blocks_[position(slot, j)];
        slotLabel_[kept] = slotLabel_[slot];
        alive_[kept] = 1;
        alive_[slot] = 0;
        slotOf_[static_cast<std::size_t>(slotLabel_[kept])] = kept;
      }
      ++kept;
    }
    used_ = kept;
    first_ = 0;
  }

  std::size_t capacity_;
  std::vector<float> blocks_;
  std::vector<Label> slotLabel_;
  std::vector<std::uint8_t> alive_;
  std::vector<std::size_t> slotOf_;
  std::size_t used_ = 0;
  std::size_t live_ = 0;
  std::size_t first_ = 0;
};

// Positions 0 ... size − 1 hold node labels ordered by their candidate distance.
class binary_min_heap {
 public:
  binary_min_heap(std::vector<double>& distance, Label capacity, Label labels)
      : distance_(distance), heap_(static_cast<std::size_t>(capacity)), position_(static_cast<std::size_t>(labels)) {}

  // Nodes 1 ... n at positions 0 ... n − 1, then ordered.
  void build(Label n) {
    size_ = n;
    for (Label p = 0; p < n; ++p) place(p, p + 1);
    for (Label p = n / 2 - 1; p >= 0; --p) siftDown(p);
  }
  Label top() const { return heap_[0]; }
  void siftDownNode(Label node) { siftDown(position_[static_cast<std::size_t>(node)]); }

  void remove(Label node) {
    const Label p = position_[static_cast<std::size_t>(node)];
    const double removed = distance_[static_cast<std::size_t>(node)];
    --size_;
    if (p == size_) return;
    place(p, heap_[static_cast<std::size_t>(size_)]);
    if (value(p) <= removed) {
      siftUp(p);
    } else {
      siftDown(p);
    }
  }

  void replace(Label oldNode, Label newNode, double newValue) {
    const Label p = position_[static_cast<std::size_t>(oldNode)];
    const double old = distance_[static_cast<std::size_t>(oldNode)];
    place(p, newNode);
    distance_[static_cast<std::size_t>(newNode)] = newValue;
    if (newValue <= old) {
      siftUp(p);
    } else {
      siftDown(p);
    }
  }

 private:
  double value(Label p) const { return distance_[static_cast<std::size_t>(heap_[static_cast<std::size_t>(p)])]; }
  void place(Label p, Label node) {
    heap_[static_cast<std::size_t>(p)] = node;
    position_[static_cast<std::size_t>(node)] = p;
  }
  void swap(Label p, Label q) {
    const Label a = heap_[static_cast<std::size_t>(p)], b = heap_[static_cast<std::size_t>(q)];
    place(p, b);
    place(q, a);
  }
  void siftUp(Label p) {
    while (p > 0 && value(p) < value((p - 1) / 2)) {
      swap(p, (p - 1) / 2);
      p = (p - 1) / 2;
    }
  }
  void siftDown(Label p) {
    for (Label c = 2 * p + 1; c < size_; c = 2 * p + 1) {
      if (value(c) >= value(p)) {
        ++c;
        if (c >= size_ || value(c) >= value(p)) return;
      } else if (c + 1 < size_ && value(c + 1) < value(c)) {
        ++c;
      }
      swap(p, c);
      p = c;
    }
  }

  std::vector<double>& distance_;
  std::vector<Label> heap_;
  std::vector<Label> position_;
  Label size_ = 0;
};

class CentroidLinkage {
 public:
  // `data`: the rows, which become the nodes' rows.
  CentroidLinkage(double* data, Label n, Label dimension, const corvane::CentroidLinkageThreading& threading)
      : n_(n),
        dimension_(static_cast<std::size_t>(dimension)),
        nodes_(data, n, dimension),
        pivots_(n),
        candidate_(static_cast<std::size_t>(2 * n - 2)),
        candidateDistance_(static_cast<std::size_t>(2 * n - 2)),
        heap_(candidateDistance_, n - 1, 2 * n - 2),
        pruning_(moderate(data, static_cast<std::size_t>(n) * dimension_)),
        scan_(pivots_.capacity()),
        threads_(std::max(threading.threads, 1u)) {}

  void run(double* output) {
    std::vector<Label> first(static_cast<std::size_t>(n_ - 1)), second(first.size());
    std::vector<double> height(first.size());
    placeLeaves();
    nearestBelowForEveryLeaf();
    heap_.build(n_ - 1);

    for (Label k = 0; k < n_ - 1; ++k) {
      const Label merged = n_ + k;
      Label a = heap_.top();
      while (!pivots_.isActive(candidate_[static_cast<std::size_t>(a)])) {
        // The candidate was merged away: the bound becomes exact again, and can only grow.
        nearestBelow(a);
        heap_.siftDownNode(a);
        a = heap_.top();
      }
      const Label b = candidate_[static_cast<std::size_t>(a)];
      pivots_.remove(a);
      pivots_.remove(b);
      first[static_cast<std::size_t>(k)] = a;
      second[static_cast<std::size_t>(k)] = b;
      height[static_cast<std::size_t>(k)] = candidateDistance_[static_cast<std::size_t>(a)];
      if (merged < 2 * n_ - 2) {
        nodes_.merge(a, b, merged);
        place(merged);
        nearestBelow(merged);
        // b leaves the heap; when b was the first active node, its successor now is,
        // and the first node has no smaller neighbour to keep in the heap.
        const Label start = pivots_.firstLabel();
        heap_.remove(start > b ? start : b);
        heap_.replace(a, merged, candidateDistance_[static_cast<std::size_t>(merged)]);
      }
    }
    for (Label k = 0; k < n_ - 1; ++k) {
      const auto row = static_cast<std::size_t>(k);
      const Label a = first[row], b = second[row];
      output[4 * row] = static_cast<double>(a < b ? a : b);
      output[4 * row + 1] = static_cast<double>(a < b ? b : a);
      output[4 * row + 2] = std::sqrt(height[row]);
      output[4 * row + 3] = static_cast<double>(nodes_.members[static_cast<std::size_t>(a)] +
                                                nodes_.members[static_cast<std::size_t>(b)]);
    }
  }

 private:
  // What a scan from one node reads of it.
  struct Query {
    const double* vector;
    const float* pivotDistances;  // pruning only
    const float* estimate;        // its vector in float, pruning only
    double squaredNorm;           // pruning only
  };

  // Scratch of one scan: a bound, an estimate, a candidate, a row and a distance per slot.
  struct Scan {
    explicit Scan(std::size_t slots)
        : bounds(slots), estimates(slots), candidates(slots), rows(slots), distances(slots) {}
    std::vector<float> bounds;
    std::vector<float> estimates;
    std::vector<std::size_t> candidates;
    std::vector<const double*> rows;
    std::vector<double> distances;
  };

  // The nearest node a scan found.
  struct Nearest {
    std::size_t slot = PivotTable::none;
    double squaredDistance = std::numeric_limits<double>::infinity();
    bool sawNaN = false;
  };

  // Pruning needs distances that float can hold: any value beyond that (or NaN) leaves
  // every distance to be computed exactly.
  static bool moderate(const double* data, std::size_t count) {
    return std::all_of(data, data + count, [](double value) { return std::fabs(value) <= 1e15; });
  }

  double squaredDistance(const double* vector, const double* row) const {
    double squared = 0;
    squaredDistances(vector, &row, 1, dimension_, &squared);
    return squared;
  }

  // A node's vector in float and its distances to the pivots, in its row.
  const float* estimate(Label label) const {
    return estimates_.data() + static_cast<std::size_t>(nodes_.row(label)) * dimension_;
  }
  const float* pivotDistances(Label label) const {
    return nodePivotDistances_.data() + static_cast<std::size_t>(nodes_.row(label)) * kPivots;
  }

  Query queryOf(Label node) const {
    if (!pruning_) return {nodes_.vector(node), nullptr, nullptr, 0};
    const double* vector = nodes_.vector(node);
    return {vector, pivotDistances(node), estimate(node), squaredDistance(vector, zeros_.data())};
  }

  // Enters a node into the pivot table, with its distances to the pivots and its
  // vector in float when pruning.
  void place(Label node) {
    const auto at = static_cast<std::size_t>(nodes_.row(node));
    if (pruning_) {
      const double* vector = nodes_.vector(node);
      std::array<double, kPivots> squared{};
      squaredDistances(vector, pivotRows_.data(), kPivots, dimension_, squared.data());
      for (std::size_t j = 0; j < kPivots; ++j)
        nodePivotDistances_[at * kPivots + j] = static_cast<float>(std::sqrt(squared[j]));
      for (std::size_t d = 0; d < dimension_; ++d) estimates_[at * dimension_ + d] = static_cast<float>(vector[d]);
    }
    pivots_.append(node, pruning_ ? pivotDistances(node) : zeroPivotDistances_.data());
  }

  // The pivots are leaves chosen farthest first, from leaf 0 (their rows copied: a
  // merge overwrites a leaf's row); then every leaf enters the table.
  void placeLeaves() {
    const auto n = static_cast<std::size_t>(n_);
    if (pruning_) {
      nodePivotDistances_.resize(n * kPivots);
      estimates_.resize(n * dimension_);
      pivotVectors_.resize(kPivots * dimension_);
      zeros_.assign(dimension_, 0.0);
      std::vector<const double*> leaves(n);
      for (std::size_t i = 0; i < n; ++i) leaves[i] = nodes_.vector(static_cast<Label>(i));
      std::vector<double> squared(n), nearestPivot(n, std::numeric_limits<double>::infinity());
      std::size_t pivot = 0;
      double radius = 0;
      for (std::size_t j = 0; j < kPivots; ++j) {
        std::copy_n(leaves[pivot], dimension_, pivotVectors_.data() + j * dimension_);
        pivotRows_[j] = pivotVectors_.data() + j * dimension_;
        squaredDistances(leaves[pivot], leaves.data(), n, dimension_, squared.data());
        for (std::size_t i = 0; i < n; ++i) {
          radius = std::max(radius, std::sqrt(squared[i]));
          nearestPivot[i] = std::min(nearestPivot[i], squared[i]);
        }
        pivot =
            static_cast<std::size_t>(std::max_element(nearestPivot.begin(), nearestPivot.end()) - nearestPivot.begin());
      }
      // A centroid lies no farther from a pivot, and no farther from the origin, than
      // its farthest leaf; the bounds are computed in float from distances rounded to
      // float, relatively or, below float's normal range, by its smallest step.
      slack_ = 4e-6 * radius + 4 * static_cast<double>(std::numeric_limits<float>::denorm_min());
      for (std::size_t i = 0; i < n; ++i)
        largestSquaredNorm_ = std::max(largestSquaredNorm_, squaredDistance(leaves[i], zeros_.data()));
    }
    for (Label i = 0; i < n_; ++i) place(i);
  }

  // Bounds the active nodes of the first `slots` from below and returns the slot with
  // the lowest bound.
  std::size_t bound(const Query& query, std::size_t slots, Scan& scan) const {
    pivots_.lowerBounds(query.pivotDistances, slots, scan.bounds.data());
    std::size_t likeliest = PivotTable::none;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (pivots_.alive(slot) && (likeliest == PivotTable::none || scan.bounds[slot] < scan.bounds[likeliest]))
        likeliest = slot;
    }
    return likeliest;
  }

  // The nearest of the active nodes of the first `slots` whose bound does not exceed
  // `reach` (every active node without pruning), ties to the earliest. With pruning,
  // distances estimated in float leave only the nodes that may be nearest to be
  // computed exactly.
  Nearest nearestWithin(const Query& query, std::size_t slots, double reach, Scan& scan) const {
    std::size_t* candidates = scan.candidates.data();
    std::size_t count = 0;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (pivots_.alive(slot) && (!pruning_ || scan.bounds[slot] <= reach)) candidates[count++] = slot;
    }
    if (pruning_ && count > 1) {
      float* estimates = scan.estimates.data();
      float least = std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i < count; ++i) {
        estimates[i] = approximateSquaredDistance(query.estimate, estimate(pivots_.label(candidates[i])), dimension_);
        least = std::min(least, estimates[i]);
      }
      const double within = least + 2 * estimateError(query.squaredNorm);
      std::size_t kept = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (estimates[i] <= within) candidates[kept++] = candidates[i];
      }
      count = kept;
    }
    const double** rows = scan.rows.data();
    double* distances = scan.distances.data();
    for (std::size_t i = 0; i < count; ++i) rows[i] = nodes_.vector(pivots_.label(candidates[i]));
    squaredDistances(query.vector, rows, count, dimension_, distances);
    Nearest nearest;
    for (std::size_t i = 0; i < count; ++i) {
      if (std::isnan(distances[i])) return {PivotTable::none, 0, true};
      if (nearest.slot == PivotTable::none || distances[i] < nearest.squaredDistance)
        nearest = {candidates[i], distances[i], false};
    }
    return nearest;
  }

  // At most how far a float estimate lies from the squared distance between the query
  // and any node: inputs and every operation rounded to float, in any order of summation
  // ((D + 5) units of rounding of Σ_d (|q_d| + |r_d|)² ≤ 2(|q|² + |r|²)), doubled; and a
  // little for inputs too small for float.
  double estimateError(double querySquaredNorm) const {
    constexpr double floatRounding = 0x1p-24;
    return 4.0 * (static_cast<double>(dimension_) + 5) * floatRounding * (querySquaredNorm + largestSquaredNorm_) +
           1e-18;
  }

  // The distance within which the nearest node lies, padded for the bounds' rounding.
  double reachOf(double squaredDistance) const { return std::sqrt(squaredDistance) * (1 + 1e-9) + slack_; }

  // The nearest active node among the first `slots`, ties to the earliest.
  Nearest nearest(const Query& query, std::size_t slots, Scan& scan) const {
    double reach = 0;
    if (pruning_) {
      const std::size_t likeliest = bound(query, slots, scan);
      reach = reachOf(squaredDistance(query.vector, nodes_.vector(pivots_.label(likeliest))));
    }
    return nearestWithin(query, slots, reach, scan);
  }

  // Before any merge, leaf i's candidate is the nearest leaf below it (slot = label).
  // These scans are independent: each of `threads` threads takes every threads-th leaf.
  void nearestBelowForEveryLeaf() {
    std::vector<Scan> scans(threads_, Scan(pivots_.capacity()));
    std::vector<std::uint8_t> sawNaN(threads_, 0);
    const auto scanLeaves = [&](unsigned index) {
      for (Label i = 1 + index; i < n_; i += threads_) {
        const Nearest found = nearest(queryOf(i), static_cast<std::size_t>(i), scans[index]);
        if (found.sawNaN) {
          sawNaN[index] = 1;
          return;
        }
        candidate_[static_cast<std::size_t>(i)] = pivots_.label(found.slot);
        candidateDistance_[static_cast<std::size_t>(i)] = found.squaredDistance;
      }
    };
    {
      std::vector<std::jthread> helpers;
      std::vector<unsigned> unstarted;
      for (unsigned index = 1; index < threads_; ++index) {
        try {
          helpers.emplace_back(scanLeaves, index);
        } catch (const std::system_error&) {
          unstarted.push_back(index);  // no thread to spare: this thread does it
        }
      }
      scanLeaves(0);
      for (const unsigned index : unstarted) scanLeaves(index);
    }
    if (std::find(sawNaN.begin(), sawNaN.end(), 1) != sawNaN.end()) throw nan_error{};
  }

  // Sets `node`'s candidate to the nearest active node of smaller label; ties keep the
  // earliest. (Sharing one such scan among threads costs more in waking them than it
  // saves, unless the machine is idle.)
  void nearestBelow(Label node) {
    const Nearest found = nearest(queryOf(node), pivots_.slotsBelow(node), scan_);
    if (found.sawNaN) throw nan_error{};
    candidate_[static_cast<std::size_t>(node)] = pivots_.label(found.slot);
    candidateDistance_[static_cast<std::size_t>(node)] = found.squaredDistance;
  }

  Label n_;
  std::size_t dimension_;
  CentroidDissimilarity nodes_;
  PivotTable pivots_;
  std::vector<Label> candidate_;
  std::vector<double> candidateDistance_;
  binary_min_heap heap_;
  bool pruning_;
  // With pruning: the pivots' vectors, each node's distances to them and its vector in
  // float (by row), the slack of the bounds and the largest squared norm of a leaf.
  std::vector<double> pivotVectors_;
  std::array<const double*, kPivots> pivotRows_{};
  std::vector<float> nodePivotDistances_;
  std::vector<float> estimates_;
  std::vector<double> zeros_;
  const std::array<float, kPivots> zeroPivotDistances_{};
  double slack_ = 0;
  double largestSquaredNorm_ = 0;
  Scan scan_;
  unsigned threads_;
};

}  // namespace

namespace corvane {

CentroidLinkageThreading CentroidLinkageThreading::forInput(std::size_t count) {
  // Below a few thousand rows the whole linkage takes a small part of a second.
  constexpr std::size_t smallestThreadedInput = 2048;
  if (count < smallestThreadedInput) return {};
  return {std::clamp(std::thread::hardware_concurrency(), 1u, 8u)};
}

namespace {

// The status of arguments the linkage does not run on, in the order the C function
// documents; nothing when it runs.
std::optional<int32_t> argumentStatus(const double* data, size_t count, size_t dimension, const double* output,
                                      size_t outputCount) {
  if (data == nullptr || output == nullptr) return 1;
  if (count == 0) return 0;
  if (dimension == 0) return 1;
  constexpr size_t limit = size_t{1} << 31;
  if (count >= limit || dimension >= limit) return 2;
  if (outputCount / 4 < count - 1) return 3;
  if (count == 1) return 0;
  return std::nullopt;
}

int32_t link(double* rows, size_t count, size_t dimension, double* output, const CentroidLinkageThreading& threading) {
  try {
    CentroidLinkage linkage(rows, static_cast<Label>(count), static_cast<Label>(dimension), threading);
    linkage.run(output);
    return 0;
  } catch (const std::bad_alloc&) {
    return 4;
  } catch (const nan_error&) {
    return 5;
  } catch (const std::exception&) {
    return 5;
  } catch (...) {
    return 255;
  }
}

}  // namespace

int32_t computeCentroidLinkage(const double* data, size_t count, size_t dimension, double* output, size_t outputCount,
                               const CentroidLinkageThreading& threading) {
  if (const auto status = argumentStatus(data, count, dimension, output, outputCount)) return *status;
  std::vector<double> rows;
  try {
    rows.assign(data, data + count * dimension);
  } catch (const std::bad_alloc&) {
    return 4;
  }
  return link(rows.data(), count, dimension, output, threading);
}

int32_t computeCentroidLinkageOverwriting(double* data, size_t count, size_t dimension, double* output,
                                          size_t outputCount, const CentroidLinkageThreading& threading) {
  if (const auto status = argumentStatus(data, count, dimension, output, outputCount)) return *status;
  return link(data, count, dimension, output, threading);
}

}  // namespace corvane

extern "C" int32_t fastcluster_compute_centroid_linkage(const double* data, size_t count, size_t dimension,
                                                        double* output, size_t outputCount) {
  return corvane::computeCentroidLinkage(data, count, dimension, output, outputCount,
                                         corvane::CentroidLinkageThreading::forInput(count));
}
