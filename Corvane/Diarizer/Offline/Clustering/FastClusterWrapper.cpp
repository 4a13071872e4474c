// Centroid linkage in the manner of the fast generic agglomeration for vectors: new
// nodes get new labels, each node keeps a lower bound of its squared distance to the
// nearest active node of smaller label (exact when that candidate is still active),
// and a binary min-heap over those bounds picks the next merge. No distance matrix
// is kept: memory grows linearly with the number of rows.
#include "Corvane/Diarizer/Offline/Clustering/FastClusterWrapper.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

namespace {

// A squared distance came out NaN.
struct nan_error {};

// Node labels reach 2N − 2, past the 32-bit range for the largest N accepted.
using Label = std::int64_t;

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_DISTANCE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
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
#undef CORVANE_DISTANCE_CLONES

// The node vectors: leaves are input rows, node N + k is row k of the centroid store.
struct CentroidDissimilarity {
  CentroidDissimilarity(const double* data, Label count, Label dimension)
      : data(data),
        dimension(dimension),
        count(count),
        centroids(static_cast<std::size_t>(count - 1) * static_cast<std::size_t>(dimension), 0.0),
        members(static_cast<std::size_t>(2 * count - 1), 0) {
    for (Label i = 0; i < count; ++i) members[static_cast<std::size_t>(i)] = 1;
  }

  const double* vector(Label label) const {
    return label < count
               ? data + static_cast<std::size_t>(label) * static_cast<std::size_t>(dimension)
               : centroids.data() + static_cast<std::size_t>(label - count) * static_cast<std::size_t>(dimension);
  }

  // The centroid of `merged`: (a × |a| + b × |b|) / (|a| + |b|) per coordinate.
  void merge(Label a, Label b, Label merged) {
    const double na = static_cast<double>(members[static_cast<std::size_t>(a)]);
    const double nb = static_cast<double>(members[static_cast<std::size_t>(b)]);
    const double total = na + nb;
    const double *va = vector(a), *vb = vector(b);
    double* target = centroids.data() + static_cast<std::size_t>(merged - count) * static_cast<std::size_t>(dimension);
    for (Label d = 0; d < dimension; ++d) target[d] = std::fma(va[d], na, vb[d] * nb) / total;
    members[static_cast<std::size_t>(merged)] =
        members[static_cast<std::size_t>(a)] + members[static_cast<std::size_t>(b)];
  }

  const double* data;
  Label dimension;
  Label count;
  std::vector<double> centroids;
  std::vector<std::int64_t> members;
};

// The labels 0 ... 2N − 2 in increasing order; a removed node gets successor 0, which
// no live node has (label 0 is nobody's successor).
struct ActiveNodes {
  explicit ActiveNodes(Label labels) : successor(static_cast<std::size_t>(labels) + 1), predecessor(successor.size()) {
    for (Label i = 0; i <= labels; ++i) {
      successor[static_cast<std::size_t>(i)] = i + 1;
      predecessor[static_cast<std::size_t>(i)] = i - 1;
    }
  }
  bool isActive(Label label) const { return successor[static_cast<std::size_t>(label)] != 0; }
  Label next(Label label) const { return successor[static_cast<std::size_t>(label)]; }
  void remove(Label label) {
    const auto at = static_cast<std::size_t>(label);
    if (label == start) {
      start = successor[at];
    } else {
      successor[static_cast<std::size_t>(predecessor[at])] = successor[at];
      predecessor[static_cast<std::size_t>(successor[at])] = predecessor[at];
    }
    successor[at] = 0;
  }

  Label start = 0;
  std::vector<Label> successor;
  std::vector<Label> predecessor;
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
  CentroidLinkage(const double* data, Label n, Label dimension)
      : n_(n),
        nodes_(data, n, dimension),
        active_(2 * n - 1),
        candidate_(static_cast<std::size_t>(2 * n - 2)),
        candidateDistance_(static_cast<std::size_t>(2 * n - 2)),
        heap_(candidateDistance_, n - 1, 2 * n - 2),
        scanLabels_(static_cast<std::size_t>(n)),
        scanRows_(static_cast<std::size_t>(n)),
        scanDistances_(static_cast<std::size_t>(n)) {}

  void run(double* output) {
    std::vector<Label> first(static_cast<std::size_t>(n_ - 1)), second(first.size());
    std::vector<double> height(first.size());
    // Every node's nearest smaller-labelled node; ties keep the smallest label.
    for (Label j = 0; j < n_; ++j) scanRows_[static_cast<std::size_t>(j)] = nodes_.vector(j);
    for (Label i = 1; i < n_; ++i) {
      squaredDistances(nodes_.vector(i), scanRows_.data(), static_cast<std::size_t>(i),
                       static_cast<std::size_t>(nodes_.dimension), scanDistances_.data());
      Label best = 0;
      for (Label j = 0; j < i; ++j) {
        check(scanDistances_[static_cast<std::size_t>(j)]);
        if (scanDistances_[static_cast<std::size_t>(j)] < scanDistances_[static_cast<std::size_t>(best)]) best = j;
      }
      candidate_[static_cast<std::size_t>(i)] = best;
      candidateDistance_[static_cast<std::size_t>(i)] = scanDistances_[static_cast<std::size_t>(best)];
    }
    heap_.build(n_ - 1);

    for (Label k = 0; k < n_ - 1; ++k) {
      const Label merged = n_ + k;
      Label a = heap_.top();
      while (!active_.isActive(candidate_[static_cast<std::size_t>(a)])) {
        // The candidate was merged away: the bound becomes exact again, and can only grow.
        nearestBelow(a, a);
        heap_.siftDownNode(a);
        a = heap_.top();
      }
      const Label b = candidate_[static_cast<std::size_t>(a)];
      active_.remove(a);
      active_.remove(b);
      first[static_cast<std::size_t>(k)] = a;
      second[static_cast<std::size_t>(k)] = b;
      height[static_cast<std::size_t>(k)] = candidateDistance_[static_cast<std::size_t>(a)];
      if (merged < 2 * n_ - 2) {
        nodes_.merge(a, b, merged);
        nearestBelow(merged, merged);
        // b leaves the heap; when b was the first active node, its successor now is,
        // and the first node has no smaller neighbour to keep in the heap.
        heap_.remove(active_.start > b ? active_.start : b);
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
  static void check(double squaredDistance) {
    if (std::isnan(squaredDistance)) throw nan_error{};
  }

  // Sets `node`'s candidate to the nearest active node with a label below `limit`,
  // walking the active list from its start; ties keep the earliest.
  void nearestBelow(Label node, Label limit) {
    std::size_t count = 0;
    for (Label j = active_.start; j < limit; j = active_.next(j)) {
      scanLabels_[count] = j;
      scanRows_[count] = nodes_.vector(j);
      ++count;
    }
    squaredDistances(nodes_.vector(node), scanRows_.data(), count, static_cast<std::size_t>(nodes_.dimension),
                     scanDistances_.data());
    std::size_t best = 0;
    for (std::size_t i = 0; i < count; ++i) {
      check(scanDistances_[i]);
      if (scanDistances_[i] < scanDistances_[best]) best = i;
    }
    candidate_[static_cast<std::size_t>(node)] = scanLabels_[best];
    candidateDistance_[static_cast<std::size_t>(node)] = scanDistances_[best];
  }

  Label n_;
  CentroidDissimilarity nodes_;
  ActiveNodes active_;
  std::vector<Label> candidate_;
  std::vector<double> candidateDistance_;
  binary_min_heap heap_;
  // Scratch of one scan: at most N active nodes lie below any label.
  std::vector<Label> scanLabels_;
  std::vector<const double*> scanRows_;
  std::vector<double> scanDistances_;
};

}  // namespace

extern "C" int32_t fastcluster_compute_centroid_linkage(const double* data, size_t count, size_t dimension,
                                                        double* output, size_t outputCount) {
  if (data == nullptr || output == nullptr) return 1;
  if (count == 0) return 0;
  if (dimension == 0) return 1;
  constexpr size_t limit = size_t{1} << 31;
  if (count >= limit || dimension >= limit) return 2;
  if (outputCount / 4 < count - 1) return 3;
  if (count == 1) return 0;
  try {
    CentroidLinkage linkage(data, static_cast<Label>(count), static_cast<Label>(dimension));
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
