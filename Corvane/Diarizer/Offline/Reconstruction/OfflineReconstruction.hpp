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
// default, made exclusive. Throws nothing.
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
  // The clusters' votes on the global frame grid (a frame every 17 ms of the whole
  // recording, so each frame is kept small).
  struct FrameVotes {
    Matrix<double> sums;                  // [frame][cluster]: summed votes
    Matrix<std::uint32_t> counts;         // [frame][cluster]: votes cast
    std::vector<double> speechSum;        // per frame: summed local speaker weights
    std::vector<std::uint32_t> coverage;  // per frame: windows that reach it
    // The mean of the votes cast for cluster k in frame g, 0 without one.
    double average(std::size_t g, std::size_t k) const {
      return counts(g, k) > 0 ? sums(g, k) / static_cast<double>(counts(g, k)) : 0.0;
    }
  };
  // Per frame, the clusters speaking in it (at most `width`), in one block.
  class FrameClusters {
   public:
    FrameClusters(std::size_t frames, std::size_t width);
    std::size_t size() const { return counts_.size(); }
    std::span<const int> operator[](std::size_t g) const { return {ids_.data() + g * width_, counts_[g]}; }
    // Frame g's clusters become the first `width` of `clusters`.
    void assign(std::size_t g, std::span<const int> clusters);

   private:
    std::size_t width_;
    std::vector<int> ids_;
    std::vector<std::uint32_t> counts_;
  };
  FrameVotes collectVotes(const SegmentationOutput& segmentation, const std::vector<std::vector<int>>& hardClusters,
                          std::size_t clusterCount) const;
  std::vector<int> speakerCounts(const FrameVotes& votes, int maxSpeakers) const;
  FrameClusters mostVotedClusters(const FrameVotes& votes, const std::vector<int>& speakerCountPerFrame,
                                  int maxSpeakers) const;
  std::vector<TimedSpeakerSegment> clusterRuns(const FrameClusters& perFrameClusters, const FrameVotes& votes,
                                               double frameDuration,
                                               const std::vector<std::vector<double>>& centroids) const;
  void applyZeroVoteReembed(FrameClusters& perFrameClusters, const std::vector<int>& speakerCountPerFrame,
                            MatrixView<const double> activationSums, double frameDuration,
                            const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const;
  std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
  std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

  OfflineDiarizerConfig config_;
  AppLogger logger_;
};

}  // namespace corvane
