#pragma once
// The records that pass between the offline diarizer's stages. A chunk is one
// analysis window (index from 0), a frame one output step of the segmentation model
// inside a window, a local speaker one of the model's speaker slots in a window (three
// with the usual model), and a class one output class of its powerset.
#include <cstdint>
#include <optional>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/BinaryWeights.hpp"
#include "Corvane/Diarizer/Offline/Core/SpeakerActivity.hpp"
#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

// One window's segmentation, handed from segmentation to embedding extraction while
// later windows are still being segmented.
struct SegmentationChunk {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;  // the window's first sample / sample rate
  double frameDuration = 0;       // window seconds / frames per window
  Matrix<float> logProbs;         // [frame][class], natural log, each row sums to 1 in probability
  Matrix<float> speakerWeights;   // [frame][local speaker]: 1 in the frame's most probable class
};

// The whole recording's segmentation. Window c covers chunkOffsets[c] ...
// chunkOffsets[c] + numFrames × frameDuration; frame f of it starts at
// chunkOffsets[c] + f × frameDuration. The activity is held either as floats in
// `speakerWeights` or, when the segmentation was asked to pack it, as bits in
// `activity`; `weights` reads a window from either.
struct SegmentationOutput {
  Tensor3<float> logProbs;        // [chunk][frame][class]
  Tensor3<float> speakerWeights;  // [chunk][frame][local speaker]
  SpeakerActivity activity;       // the same weights packed, when `speakerWeights` is empty
  std::int64_t numChunks = 0;
  std::int64_t numFrames = 0;
  std::int64_t numSpeakers = 3;
  std::vector<double> chunkOffsets;  // seconds, strictly increasing
  double frameDuration = 0;

  // Window `chunk`'s weights [frame][local speaker], unpacked into `scratch` when they
  // are packed; empty when the output holds none for it.
  MatrixView<const float> weights(std::size_t chunk, Matrix<float>& scratch) const;
};

// One embedding of one local speaker in one window, with the span of its activity.
// At most one per (window, local speaker) in a run.
struct TimedEmbedding {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;  // 0 ... 2
  std::int64_t startFrame = 0;    // first frame above the activity floor, 0 if none
  std::int64_t endFrame = 0;      // last such frame, inclusive
  PackedWeights frameWeights;     // the mask the embedding was computed with, one per frame
  double startTime = 0;           // chunk offset + startFrame × frame duration
  double endTime = 0;             // chunk offset + (endFrame + 1) × frame duration
  std::vector<float> embedding256;
  std::vector<double> rho128;  // PLDA features of the embedding
};

// The result of VBx refinement or of its k-means fallback.
struct VBxOutput {
  static constexpr double activeClusterEpsilon = 1e-7;

  std::vector<std::vector<double>> gamma;      // [embedding][cluster] responsibilities
  std::vector<double> pi;                      // prior weight per cluster
  std::vector<std::vector<int>> hardClusters;  // one row: the cluster of each embedding
  std::vector<std::vector<double>> centroids;  // from k-means; empty when VBx produced the output
  int numClusters = 0;
  std::vector<double> elbos;                // evidence lower bound after each iteration
  bool wasAdjusted = false;                 // re-clustered to meet speaker-count bounds
  std::optional<int> originalClusterCount;  // the count before that re-clustering

  // Entries of `pi` strictly above the epsilon (NaN does not count); `numClusters`
  // when `pi` is empty.
  int activeClusterCount() const;
  // Distinct arg-max columns over gamma's non-empty rows (first column on ties, NaN
  // never wins); `activeClusterCount()` when there is no such row.
  int assignedClusterCount() const;
};

}  // namespace corvane
