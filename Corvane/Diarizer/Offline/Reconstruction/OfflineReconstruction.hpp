#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/Diarizer/Core/DiarizerTypes.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

// Re-assigns runs of frames that no cluster voted for by embedding their audio and
// comparing it with the centroids.
namespace ZeroVoteReembedder {

struct Assignment {
  int clusterIndex;
  std::vector<double> cosines;  // one per centroid, in order
};

// The maximal stretches of frames in which one speaker talks and no cluster has any
// vote, found frame by frame in order.
class Stretches {
 public:
  // Frame g, the one after the frame added last; the stretch it ends, [first, g).
  std::optional<std::pair<std::size_t, std::size_t>> add(std::size_t g, int speakerCount,
                                                         std::span<const double> activationSums);
  // The stretch still open after the last of `frames` frames, [first, frames).
  std::optional<std::pair<std::size_t, std::size_t>> finish(std::size_t frames);
  // Whether the frame added last lies in a stretch.
  bool isOpen() const { return open_.has_value(); }

 private:
  std::optional<std::size_t> open_;
};

// Whether the frames [first, end) last at least `minRunSeconds`.
bool longEnough(std::pair<std::size_t, std::size_t> run, double frameDuration, double minRunSeconds);

// Half-open frame ranges of at least `minRunSeconds` in which one speaker talks and
// no cluster has any vote.
// `activationSums`: [frame][cluster] summed votes.
std::vector<std::pair<std::size_t, std::size_t>> detectRuns(const std::vector<int>& speakerCountPerFrame,
                                                            MatrixView<const double> activationSums,
                                                            double frameDuration, double minRunSeconds);
// The centroid of highest cosine (the first of equals); nothing for an empty or
// non-finite embedding, no centroids, a centroid of another length or a zero vector.
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace ZeroVoteReembedder

// Turns the per-window cluster choice back into time: every window is projected on
// one global frame grid, each frame keeps as many clusters as the windows' mean local
// speaker count says (by summed votes), and the runs of each cluster become segments
// "S1", "S2", ... that are merged across short gaps, filtered by duration and, by
// default, made exclusive. The grid is swept in time order: a frame is decided as soon
// as no later window reaches it, so only the frames of the windows in hand are held,
// whatever the recording's length. Throws nothing.
class OfflineReconstruction {
 public:
  // Start and end seconds → an embedding of that stretch in the centroids' space, or
  // nothing when it cannot be made.
  using SpanEmbedder = std::function<std::optional<std::vector<float>>(double, double)>;

  explicit OfflineReconstruction(OfflineDiarizerConfig config);

  // `hardClusters`: per window, per local speaker, the cluster index or a negative
  // number for none. Sorted by start time.
  std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                 const std::vector<std::vector<int>>& hardClusters,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder = {}) const;
  // Speaker label → the mean of its segments' embeddings.
  std::map<std::string, std::vector<float>> buildSpeakerDatabase(
      const std::vector<TimedSpeakerSegment>& segments) const;

 private:
  // One global frame's votes, summed over every window frame that falls on it.
  struct FrameTally {
    std::size_t frame;
    std::span<const double> sums;           // per cluster: summed votes
    std::span<const std::uint32_t> counts;  // per cluster: votes cast
    double speechSum;                       // summed local speaker weights
    std::uint32_t coverage;                 // window frames that fall on it
    // The mean of the votes cast for cluster k, 0 without one.
    double average(std::size_t k) const { return counts[k] > 0 ? sums[k] / static_cast<double>(counts[k]) : 0.0; }
  };
  using FrameVisitor = std::function<void(const FrameTally&)>;
  class SegmentRuns;

  // Hands the frames of the grid, in order, to `visit`, each once no later window can
  // reach it: every frame a window reaches, and the first of each stretch that none
  // reaches (no cluster and no speaker: the rest of the stretch would change nothing).
  void sweepFrames(const SegmentationOutput& segmentation, const std::vector<std::vector<int>>& hardClusters,
                   std::size_t clusterCount, const FrameVisitor& visit) const;
  // The windows' mean local speaker count (halves to even), at most `maxSpeakers`; 0
  // where no window reaches.
  static int speakerCount(const FrameTally& tally, int maxSpeakers);
  // Logs how many frames have each speaker count.
  void logSpeakerCounts(const SegmentationOutput& segmentation, const std::vector<std::vector<int>>& hardClusters,
                        std::size_t clusterCount, int maxSpeakers) const;
  // The cluster that re-embedding gives the zero-vote run [first, end), or nothing.
  std::optional<int> reembed(std::pair<std::size_t, std::size_t> run, double frameDuration,
                             const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const;
  std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
  std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

  OfflineDiarizerConfig config_;
  AppLogger logger_;
};

}  // namespace corvane
