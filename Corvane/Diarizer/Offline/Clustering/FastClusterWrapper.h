#ifndef CORVANE_FAST_CLUSTER_WRAPPER_H
#define CORVANE_FAST_CLUSTER_WRAPPER_H
/* Centroid-linkage agglomerative clustering of `count` rows of `dimension` doubles
 * (row-major, never modified) into a dendrogram of count − 1 rows of four doubles,
 * one per merge in merge order: the smaller merged label, the larger, the Euclidean
 * distance between the two clusters' centroids, and the leaves under the new node.
 * Leaves are 0 ... count − 1; merge k creates node count + k.
 *
 * A plain C function that lets nothing escape. Status, checked in this order:
 *   1 data or output is null; 0 count is 0 (nothing written); 1 dimension is 0;
 *   2 count or dimension is 2^31 or more; 3 outputCount < 4 × (count − 1);
 *   0 count is 1 (nothing written); 4 out of memory; 5 a squared distance was NaN
 *   (or another standard error); 255 any other error; 0 success.
 * On a non-zero status the output holds nothing meaningful. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t fastcluster_compute_centroid_linkage(const double* data, size_t count, size_t dimension, double* output,
                                             size_t outputCount);

#ifdef __cplusplus
}

namespace corvane {

// How many threads the linkage may use (1: the calling thread alone). The dendrogram
// does not depend on it.
struct CentroidLinkageThreading {
  unsigned threads = 1;

  // What the C function uses: the machine's threads (at most eight) from 2,048 rows up.
  static CentroidLinkageThreading forInput(size_t count);
};

// The C function's linkage and status codes, with the threading given.
int32_t computeCentroidLinkage(const double* data, size_t count, size_t dimension, double* output, size_t outputCount,
                               const CentroidLinkageThreading& threading);
// The same dendrogram, computed in `data`'s own rows: the merged clusters' centroids
// overwrite them, so the linkage holds no second copy of the rows (the C function and
// `computeCentroidLinkage` copy them first). Their values afterwards mean nothing.
int32_t computeCentroidLinkageOverwriting(double* data, size_t count, size_t dimension, double* output,
                                          size_t outputCount, const CentroidLinkageThreading& threading);

}  // namespace corvane
#endif

#endif
