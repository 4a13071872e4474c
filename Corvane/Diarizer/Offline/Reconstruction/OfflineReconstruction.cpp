#include "Corvane/Diarizer/Offline/Reconstruction/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <span>

#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"

namespace corvane {
namespace {

using DiagnosticText::fixed;

// One open run of frames of one cluster.
struct Accumulator {
  double start;
  double end;
  double scoreSum;
  std::int64_t frameCount;
};

float clamped01(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
}

}  // namespace

namespace ZeroVoteReembedder {

std::vector<std::pair<std::size_t, std::size_t>> detectRuns(const std::vector<int>& speakerCountPerFrame,
                                                            MatrixView<const double> activationSums,
                                                            double frameDuration, double minRunSeconds) {
  const std::size_t n = std::min(speakerCountPerFrame.size(), activationSums.rows());
  if (!(frameDuration > 0) || n == 0) return {};
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::optional<std::size_t> open;
  const auto close = [&](std::size_t end) {
    if (open && frameDuration * static_cast<double>(end - *open) >= minRunSeconds) runs.emplace_back(*open, end);
    open.reset();
  };
  for (std::size_t g = 0; g < n; ++g) {
    const std::span<const double> votes = activationSums.row(g);
    const bool zeroVote =
        speakerCountPerFrame[g] == 1 && std::all_of(votes.begin(), votes.end(), [](double v) { return v == 0; });
    if (zeroVote && !open) open = g;
    if (!zeroVote) close(g);
  }
  close(n);
  return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
  if (embedding.empty() || centroids.empty()) return std::nullopt;
  if (!std::all_of(embedding.begin(), embedding.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
  double embeddingNorm = 0;
  for (const double v : embedding) embeddingNorm += v * v;
  Assignment result{0, {}};
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < centroids.size(); ++j) {
    const auto& centroid = centroids[j];
    if (centroid.size() != embedding.size()) return std::nullopt;
    double dot = 0, centroidNorm = 0;
    for (std::size_t d = 0; d < centroid.size(); ++d) {
      dot += embedding[d] * centroid[d];
      centroidNorm += centroid[d] * centroid[d];
    }
    const double cosine = dot / std::sqrt(embeddingNorm * centroidNorm);
    if (!std::isfinite(cosine)) return std::nullopt;
    result.cosines.push_back(cosine);
    if (cosine > best) {
      best = cosine;
      result.clusterIndex = static_cast<int>(j);
    }
  }
  return result;
}

}  // namespace ZeroVoteReembedder

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config)
    : config_(std::move(config)), logger_("OfflineReconstruction") {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(const SegmentationOutput& segmentation,
                                                                      const std::vector<std::vector<int>>& hardClusters,
                                                                      const std::vector<std::vector<double>>& centroids,
                                                                      const SpanEmbedder& spanEmbedder) const {
  const double fd = segmentation.frameDuration;
  if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(fd > 0)) return {};
  const FrameVotes votes = collectVotes(segmentation, hardClusters, std::max<std::size_t>(1, centroids.size()));
  const int maxSpeakers =
      static_cast<int>(std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(votes.sums.cols())));
  const std::vector<int> speakerCountPerFrame = speakerCounts(votes, maxSpeakers);
  FrameClusters perFrameClusters = mostVotedClusters(votes, speakerCountPerFrame, maxSpeakers);
  if (config_.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty()) {
    applyZeroVoteReembed(perFrameClusters, speakerCountPerFrame, votes.sums, fd, centroids, spanEmbedder);
  }
  std::vector<TimedSpeakerSegment> segments = clusterRuns(perFrameClusters, votes, fd, centroids);
  const double gap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
  return sanitize(mergeSegments(std::move(segments), gap));
}

// Every window projected on one grid of frames from the start of the recording; each
// frame of a window votes, with its weight, for the clusters its local speakers map to.
OfflineReconstruction::FrameVotes OfflineReconstruction::collectVotes(const SegmentationOutput& segmentation,
                                                                      const std::vector<std::vector<int>>& hardClusters,
                                                                      std::size_t clusterCount) const {
  const double fd = segmentation.frameDuration;
  const std::int64_t frames = segmentation.numFrames;
  const std::int64_t chunks = segmentation.numChunks;
  const auto offset = [&](std::int64_t c) {
    const auto i = static_cast<std::size_t>(c);
    return i < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[i]
                                                : static_cast<double>(c) * config_.segmentation.windowDurationSeconds;
  };
  double extent = 0;
  for (std::int64_t c = 0; c < chunks; ++c) extent = std::max(extent, offset(c) + fd * static_cast<double>(frames));
  const std::int64_t globalFrames = std::max<std::int64_t>(1, SampleArithmetic::truncated(std::ceil(extent / fd)));
  const auto G = static_cast<std::size_t>(globalFrames);
  const std::size_t K = clusterCount;

  FrameVotes votes{Matrix<double>({G, K}), Matrix<std::uint32_t>({G, K}), std::vector<double>(G, 0.0),
                   std::vector<std::uint32_t>(G, 0)};
  std::vector<double> frameVotes(K);
  std::vector<int> unmapped(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)), -2);
  Matrix<float> unpacked;
  for (std::int64_t c = 0; c < chunks; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const MatrixView<const float> weights = segmentation.weights(i, unpacked);
    if (weights.empty()) continue;
    const std::vector<int>& map = i < hardClusters.size() ? hardClusters[i] : unmapped;
    const double windowStart = offset(c);
    for (std::size_t t = 0; t < weights.rows(); ++t) {
      const std::int64_t position = SampleArithmetic::rounded((windowStart + fd * static_cast<double>(t)) / fd);
      const auto g = static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, globalFrames - 1));
      std::fill(frameVotes.begin(), frameVotes.end(), 0.0);
      const std::span<const float> row = weights.row(t);
      for (std::size_t j = 0; j < std::min(map.size(), row.size()); ++j) {
        const int m = map[j];
        if (m >= 0 && static_cast<std::size_t>(m) < K)
          frameVotes[m] = std::max(frameVotes[m], static_cast<double>(row[j]));
      }
      double rowSum = 0;
      for (const float weight : row) rowSum += weight;
      votes.speechSum[g] += rowSum;
      votes.coverage[g] += 1;
      for (std::size_t k = 0; k < K; ++k) {
        if (frameVotes[k] > 0) {
          votes.sums(g, k) += frameVotes[k];
          votes.counts(g, k) += 1;
        }
      }
    }
  }
  return votes;
}

// Per frame, the windows' mean local speaker count (halves to even), at most
// `maxSpeakers`; 0 where no window reaches.
std::vector<int> OfflineReconstruction::speakerCounts(const FrameVotes& votes, int maxSpeakers) const {
  const std::size_t G = votes.coverage.size();
  std::vector<int> speakerCountPerFrame(G, 0);
  std::map<int, std::int64_t> histogram;
  for (std::size_t g = 0; g < G; ++g) {
    if (votes.coverage[g] == 0) continue;
    const double mean = std::nearbyint(votes.speechSum[g] / static_cast<double>(votes.coverage[g]));  // halves to even
    speakerCountPerFrame[g] = std::clamp(static_cast<int>(mean), 0, std::max(0, maxSpeakers));
    ++histogram[speakerCountPerFrame[g]];
  }
  if (!histogram.empty()) {
    std::string entries;
    for (const auto& [count, framesWithCount] : histogram)
      entries += (entries.empty() ? "" : ", ") + std::to_string(count) + ":" + std::to_string(framesWithCount);
    logger_.debug("Speaker-count histogram " + entries);
  }
  return speakerCountPerFrame;
}

OfflineReconstruction::FrameClusters::FrameClusters(std::size_t frames, std::size_t width)
    : width_(std::max<std::size_t>(1, width)), ids_(frames * width_), counts_(frames, 0) {}

void OfflineReconstruction::FrameClusters::assign(std::size_t g, std::span<const int> clusters) {
  const std::size_t n = std::min(clusters.size(), width_);
  std::copy_n(clusters.begin(), n, ids_.begin() + static_cast<std::ptrdiff_t>(g * width_));
  counts_[g] = static_cast<std::uint32_t>(n);
}

// Per frame, that many clusters by summed votes (the lower index first on ties).
OfflineReconstruction::FrameClusters OfflineReconstruction::mostVotedClusters(
    const FrameVotes& votes, const std::vector<int>& speakerCountPerFrame, int maxSpeakers) const {
  const std::size_t K = votes.sums.cols();
  FrameClusters perFrameClusters(speakerCountPerFrame.size(), static_cast<std::size_t>(std::max(0, maxSpeakers)));
  std::vector<int> order(K);
  for (std::size_t g = 0; g < speakerCountPerFrame.size(); ++g) {
    const int n = speakerCountPerFrame[g];
    if (n <= 0) continue;
    const std::span<const double> sums = votes.sums.row(g);
    for (std::size_t k = 0; k < K; ++k) order[k] = static_cast<int>(k);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return sums[a] > sums[b]; });
    perFrameClusters.assign(g, std::span<const int>(order).first(static_cast<std::size_t>(n)));
  }
  return perFrameClusters;
}

// Each cluster's runs of frames become segments "S<cluster + 1>" with the centroid as
// embedding and the run's mean vote as quality.
std::vector<TimedSpeakerSegment> OfflineReconstruction::clusterRuns(
    const FrameClusters& perFrameClusters, const FrameVotes& votes, double fd,
    const std::vector<std::vector<double>>& centroids) const {
  std::vector<TimedSpeakerSegment> segments;
  const auto emit = [&](int k, const Accumulator& run) {
    std::vector<float> embedding;
    if (static_cast<std::size_t>(k) < centroids.size()) {
      embedding.assign(centroids[k].begin(), centroids[k].end());
    } else if (!centroids.empty()) {
      embedding.assign(centroids.front().size(), 0.0f);
    }
    segments.emplace_back("S" + std::to_string(k + 1), std::move(embedding), static_cast<float>(run.start),
                          static_cast<float>(run.end), clamped01(run.scoreSum / static_cast<double>(run.frameCount)));
  };
  std::map<int, Accumulator> open;
  for (std::size_t g = 0; g < perFrameClusters.size(); ++g) {
    const std::set<int> active(perFrameClusters[g].begin(), perFrameClusters[g].end());
    const double s = fd * static_cast<double>(g);
    const double e = fd + s;
    for (auto it = open.begin(); it != open.end();) {
      if (!active.contains(it->first) && it->second.start < s) {
        Accumulator closed = it->second;
        closed.end = s;
        emit(it->first, closed);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    for (const int k : active) {
      const double score = votes.average(g, static_cast<std::size_t>(k));
      const auto found = open.find(k);
      if (found != open.end()) {
        found->second.end = e;
        found->second.scoreSum += score;
        ++found->second.frameCount;
      } else {
        open.emplace(k, Accumulator{s, e, score, 1});
      }
    }
  }
  for (const auto& [k, run] : open)
    if (run.start < run.end) emit(k, run);
  return segments;
}

void OfflineReconstruction::applyZeroVoteReembed(FrameClusters& perFrameClusters,
                                                 const std::vector<int>& speakerCountPerFrame,
                                                 MatrixView<const double> activationSums, double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
  const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                   config_.zeroVoteReembed.minDurationSeconds);
  for (const auto& [a, b] : runs) {
    const double start = static_cast<double>(a) * frameDuration, end = static_cast<double>(b) * frameDuration;
    const std::string span = "Zero-vote re-embed [" + fixed(start, 2) + "s–" + fixed(end, 2) + "s]: ";
    std::optional<ZeroVoteReembedder::Assignment> chosen;
    if (const auto embedding = spanEmbedder(start, end)) {
      chosen = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
    }
    if (!chosen) {
      logger_.warning(span + "embedding failed; keeping tie-break assignment");
      continue;
    }
    const int chosenCluster[] = {chosen->clusterIndex};
    for (std::size_t g = a; g < b; ++g) perFrameClusters.assign(g, chosenCluster);
    std::string cosines;
    for (std::size_t j = 0; j < chosen->cosines.size(); ++j) cosines += (j ? ", " : "") + fixed(chosen->cosines[j], 3);
    logger_.info(span + "assigned S" + std::to_string(chosen->clusterIndex + 1) + " (cosines [" + cosines + "])");
  }
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
  if (segments.empty()) return {};
  sortByStart(segments);
  std::vector<TimedSpeakerSegment> merged;
  TimedSpeakerSegment current = segments.front();
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const TimedSpeakerSegment& next = segments[i];
    const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
    if (next.speakerId == current.speakerId && gap <= gapThreshold) {
      const float d1 = current.endTimeSeconds - current.startTimeSeconds;
      const float d2 = next.endTimeSeconds - next.startTimeSeconds;
      const double quality = d1 + d2 > 0 ? (d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2)
                                         : (current.qualityScore + next.qualityScore) / 2.0;
      current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                    std::max(current.endTimeSeconds, next.endTimeSeconds), clamped01(quality));
    } else {
      merged.push_back(std::move(current));
      current = next;
    }
  }
  merged.push_back(std::move(current));
  return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
  sortByStart(segments);
  const float minimum = std::max(static_cast<float>(config_.segmentation.minDurationOn),
                                 static_cast<float>(config_.embedding.minSegmentDurationSeconds));
  std::vector<TimedSpeakerSegment> kept;
  for (auto& segment : segments)
    if (segment.endTimeSeconds - segment.startTimeSeconds >= minimum) kept.push_back(std::move(segment));
  return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
  const auto minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
  std::vector<TimedSpeakerSegment> kept;
  for (const auto& segment : segments) {
    const float start =
        kept.empty() ? segment.startTimeSeconds : std::max(segment.startTimeSeconds, kept.back().endTimeSeconds);
    const float end = segment.endTimeSeconds;
    if (!(start < end) || end - start < minimum) continue;
    const float full = end - segment.startTimeSeconds;
    const double factor = full > 0 ? static_cast<double>(end - start) / full : 1.0;
    kept.emplace_back(segment.speakerId, segment.embedding, start, end, clamped01(segment.qualityScore * factor));
  }
  return kept;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
  std::map<std::string, std::vector<float>> sums;
  std::map<std::string, int> counts;
  for (const auto& segment : segments) {
    auto [entry, inserted] = sums.try_emplace(segment.speakerId, segment.embedding);
    if (!inserted) {
      std::vector<float>& sum = entry->second;
      for (std::size_t d = 0; d < std::min(sum.size(), segment.embedding.size()); ++d) sum[d] += segment.embedding[d];
    }
    ++counts[segment.speakerId];
  }
  for (auto& [speaker, sum] : sums) {
    const float scale = 1.0f / static_cast<float>(counts[speaker]);
    for (float& value : sum) value *= scale;
  }
  return sums;
}

}  // namespace corvane
