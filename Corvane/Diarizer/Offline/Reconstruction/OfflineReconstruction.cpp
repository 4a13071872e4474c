/*
 * Rebuilds a speaker timeline from per-window speaker weights and per-window cluster choices.
 * buildSegments drives it: sweepFrames adds overlapping windows into per-frame tallies,
 * speakerCount says how many clusters a frame keeps, and SegmentRuns joins consecutive frames of a
 * cluster into segments. Frames with one speaker but no votes are held back by
 * ZeroVoteReembedder::Stretches until the stretch ends, so that reembed can choose a cluster from
 * the audio. The raw segments then pass through mergeSegments, sanitize and, if configured,
 * excludeOverlaps, in that order. Frames must reach SegmentRuns in ascending order, because a run
 * closes at the first frame that lacks its cluster.
 */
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
  // Starts at 1 when a run opens, so the mean scoreSum / frameCount cannot divide by zero.
  std::int64_t frameCount;
};

float clamped01(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

// Stable, so segments with equal start times keep the order they came in and the result does not
// vary between runs.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
}

}  // namespace

namespace ZeroVoteReembedder {

// A zero-vote frame opens a stretch or silently extends the open one; any other frame closes it.
// With frames 5, 6 and 7 zero-vote and frame 8 not, the calls for 5 to 7 return nothing and the
// call for 8 returns {5, 8}.
std::optional<std::pair<std::size_t, std::size_t>> Stretches::add(std::size_t g, int speakerCount,
                                                                  std::span<const double> activationSums) {
  // Exactly one speaker is required: a count of 0 is silence, and two or more speakers do not
  // qualify even when the sums are all zero.
  const bool zeroVote =
      speakerCount == 1 && std::all_of(activationSums.begin(), activationSums.end(), [](double v) { return v == 0; });
  if (zeroVote) {
    if (!open_) open_ = g;
    return std::nullopt;
  }
  return finish(g);
}

// Clears the open stretch as it returns it, so a second call in a row returns nothing.
std::optional<std::pair<std::size_t, std::size_t>> Stretches::finish(std::size_t frames) {
  if (!open_) return std::nullopt;
  const std::pair<std::size_t, std::size_t> stretch{*open_, frames};
  open_.reset();
  return stretch;
}

bool longEnough(std::pair<std::size_t, std::size_t> run, double frameDuration, double minRunSeconds) {
  // The range is half-open, so its length is second - first: frames [4, 14) at 0.25 s last 2.5 s.
  // A run of exactly the minimum passes.
  return frameDuration * static_cast<double>(run.second - run.first) >= minRunSeconds;
}

std::vector<std::pair<std::size_t, std::size_t>> detectRuns(const std::vector<int>& speakerCountPerFrame,
                                                            MatrixView<const double> activationSums,
                                                            double frameDuration, double minRunSeconds) {
  // The shorter input bounds the scan, so neither the counts nor the rows are read past their end.
  const std::size_t n = std::min(speakerCountPerFrame.size(), activationSums.rows());
  // Written as a negated comparison so that a NaN duration is rejected together with zero and
  // negative ones.
  if (!(frameDuration > 0) || n == 0) return {};
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  Stretches stretches;
  const auto keep = [&](const std::optional<std::pair<std::size_t, std::size_t>>& stretch) {
    if (stretch && longEnough(*stretch, frameDuration, minRunSeconds)) runs.push_back(*stretch);
  };
  for (std::size_t g = 0; g < n; ++g) keep(stretches.add(g, speakerCountPerFrame[g], activationSums.row(g)));
  // A stretch that reaches the last frame has no later frame to close it, so it is collected here.
  keep(stretches.finish(n));
  return runs;
}

// Computes dot / sqrt(|e|² · |c|²) for each centroid. For embedding (3, 4) and centroid (1, 0)
// that is 3 / sqrt(25 · 1) = 0.6. One unusable centroid voids the whole answer rather than being
// skipped, so the cosines stay aligned with the centroid indexes.
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
  if (embedding.empty() || centroids.empty()) return std::nullopt;
  if (!std::all_of(embedding.begin(), embedding.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
  double embeddingNorm = 0;
  for (const double v : embedding) embeddingNorm += v * v;
  Assignment result{0, {}};
  // Negative infinity lets the first finite cosine win even if it is negative; the strict
  // comparison below then keeps the lower index on ties.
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
    // A zero vector on either side gives 0 / 0, which is NaN and ends here.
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

// Each cluster's runs of frames become segments "S<cluster + 1>" with the centroid as
// embedding and the run's mean vote as quality; frames come one at a time, in order.
class OfflineReconstruction::SegmentRuns {
 public:
  // The centroids are kept by reference, so they must outlive this object.
  SegmentRuns(double frameDuration, const std::vector<std::vector<double>>& centroids)
      : fd_(frameDuration), centroids_(centroids) {}

  // Frame g with its clusters and the score of each (by cluster index).
  template <class Score>
  void add(std::size_t g, std::span<const int> clusters, const Score& score) {
    // The set drops duplicate clusters, so a frame adds at most one score to a run, and makes the
    // loop below go in ascending cluster order.
    const std::set<int> active(clusters.begin(), clusters.end());
    // Frame g covers [g · frameDuration, (g + 1) · frameDuration): with 0.25 s frames, frame 8
    // covers 2.0 s to 2.25 s.
    const double s = fd_ * static_cast<double>(g);
    const double e = fd_ + s;
    for (auto it = open_.begin(); it != open_.end();) {
      // A run ends at the start of the first frame that lacks its cluster. That is why a frame
      // with no cluster at all must still be passed in: it closes whatever is open.
      if (!active.contains(it->first) && it->second.start < s) {
        Accumulator closed = it->second;
        closed.end = s;
        emit(it->first, closed);
        // erase hands back the next iterator; the erased one can no longer be advanced.
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    for (const int k : active) {
      const double value = score(static_cast<std::size_t>(k));
      const auto found = open_.find(k);
      if (found != open_.end()) {
        found->second.end = e;
        found->second.scoreSum += value;
        ++found->second.frameCount;
      } else {
        open_.emplace(k, Accumulator{s, e, value, 1});
      }
    }
  }

  // Emits the runs that last to the end of the grid, then moves the segments out, so the object is
  // spent afterwards. Segments come in the order their runs closed, not by start time;
  // mergeSegments sorts them.
  std::vector<TimedSpeakerSegment> finish() {
    for (const auto& [k, run] : open_)
      if (run.start < run.end) emit(k, run);
    open_.clear();
    return std::move(segments_);
  }

 private:
  // Labels count from 1, so cluster 0 becomes "S1". An index without a centroid gets a zero vector
  // of the common length, and with no centroids at all the embedding stays empty.
  void emit(int k, const Accumulator& run) {
    std::vector<float> embedding;
    if (static_cast<std::size_t>(k) < centroids_.size()) {
      embedding.assign(centroids_[k].begin(), centroids_[k].end());
    } else if (!centroids_.empty()) {
      embedding.assign(centroids_.front().size(), 0.0f);
    }
    segments_.emplace_back("S" + std::to_string(k + 1), std::move(embedding), static_cast<float>(run.start),
                           static_cast<float>(run.end), clamped01(run.scoreSum / static_cast<double>(run.frameCount)));
  }

  double fd_;
  const std::vector<std::vector<double>>& centroids_;
  // Holds at most one open run per cluster, keyed by cluster index.
  std::map<int, Accumulator> open_;
  std::vector<TimedSpeakerSegment> segments_;
};

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(const SegmentationOutput& segmentation,
                                                                      const std::vector<std::vector<int>>& hardClusters,
                                                                      const std::vector<std::vector<double>>& centroids,
                                                                      const SpanEmbedder& spanEmbedder) const {
  const double fd = segmentation.frameDuration;
  // Without windows, frames or a positive frame duration there is no grid to build; the negated
  // test also catches NaN.
  if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(fd > 0)) return {};
  // At least one cluster, so that segmentation without centroids can still yield segments for
  // cluster 0.
  const std::size_t K = std::max<std::size_t>(1, centroids.size());
  // A frame can keep no more clusters than there are local speakers or clusters: 3 local speakers
  // and 2 centroids give 2. This cap also keeps the chosen count within `order` below.
  const int maxSpeakers =
      static_cast<int>(std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(K)));
  // Makes a complete sweep of its own before the one that builds the segments.
  logSpeakerCounts(segmentation, hardClusters, K, maxSpeakers);

  // When this is false no frame is held back, and zero-vote frames go through the ordinary choice
  // below, where the tie gives them cluster 0.
  const bool reembedding = config_.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty();
  SegmentRuns runs(fd, centroids);
  // The frames of a zero-vote stretch wait until it ends: re-embedding may give them all
  // one cluster. Until then they hold the tie-break cluster 0 (count 1, all sums 0),
  // and with no vote cast every cluster's mean vote is 0.
  ZeroVoteReembedder::Stretches stretches;
  // Replays a finished stretch into `runs` under one cluster. Stretches shorter than the
  // configured minimum, and those whose re-embedding fails, take cluster 0.
  const auto settle = [&](std::optional<std::pair<std::size_t, std::size_t>> stretch) {
    if (!stretch) return;
    int cluster = 0;
    if (ZeroVoteReembedder::longEnough(*stretch, fd, config_.zeroVoteReembed.minDurationSeconds)) {
      cluster = reembed(*stretch, fd, centroids, spanEmbedder).value_or(0);
    }
    const int clusters[] = {cluster};
    // The zero scores still count as frames in the run's mean: 10 frames at 0.8 followed by 10
    // replayed ones give a quality of 8 / 20 = 0.4.
    for (std::size_t g = stretch->first; g < stretch->second; ++g)
      runs.add(g, clusters, [](std::size_t) { return 0.0; });
  };
  std::vector<int> order(K);
  std::size_t frames = 0;
  sweepFrames(segmentation, hardClusters, K, [&](const FrameTally& tally) {
    // Remembers the end of the frames visited so far, which closes a stretch that is still open
    // after the sweep.
    frames = tally.frame + 1;
    const int n = speakerCount(tally, maxSpeakers);
    if (reembedding) {
      // The held frames must enter `runs` before the current one. If this frame ends the stretch
      // it goes on to the normal choice below; if it belongs to a stretch it waits.
      settle(stretches.add(tally.frame, n, tally.sums));
      if (stretches.isOpen()) return;
    }
    // That many clusters by summed votes (the lower index first on ties).
    std::size_t chosen = 0;
    // With a count of 0 nothing is chosen, but the frame is still added below so that open runs
    // close.
    if (n > 0) {
      // The indexes are reset for each frame, because the stable sort breaks ties by the order it
      // starts from. Sums {1, 3, 3} sort to 1, 2, 0, so a count of 2 keeps clusters 1 and 2.
      for (std::size_t k = 0; k < K; ++k) order[k] = static_cast<int>(k);
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return tally.sums[a] > tally.sums[b]; });
      chosen = static_cast<std::size_t>(n);
    }
    // Clusters are ranked by summed votes but scored by the mean vote, so a segment's quality does
    // not grow with the number of windows covering it.
    runs.add(tally.frame, std::span<const int>(order).first(chosen), [&](std::size_t k) { return tally.average(k); });
  });
  // Must come before runs.finish(), or the held frames at the end would be lost.
  settle(stretches.finish(frames));
  // The larger of the two settings decides which pauses are bridged.
  const double gap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
  return sanitize(mergeSegments(runs.finish(), gap));
}

// Every window projected on one grid of frames from the start of the recording; each
// frame of a window votes, with its weight, for the clusters its local speakers map to.
// A window reaches no frame before its first, so once window c is in, the frames before
// the first frame of every later window are settled and handed on.
void OfflineReconstruction::sweepFrames(const SegmentationOutput& segmentation,
                                        const std::vector<std::vector<int>>& hardClusters, std::size_t clusterCount,
                                        const FrameVisitor& visit) const {
  const double fd = segmentation.frameDuration;
  const std::int64_t frames = segmentation.numFrames;
  const std::int64_t chunks = segmentation.numChunks;
  // A window without a recorded offset is placed as if windows followed each other without
  // overlap, at c times the window length.
  const auto offset = [&](std::int64_t c) {
    const auto i = static_cast<std::size_t>(c);
    return i < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[i]
                                                : static_cast<double>(c) * config_.segmentation.windowDurationSeconds;
  };
  double extent = 0;
  // Takes the latest end over all the windows, so the grid is long enough even if the offsets are
  // not ascending.
  for (std::int64_t c = 0; c < chunks; ++c) extent = std::max(extent, offset(c) + fd * static_cast<double>(frames));
  const std::int64_t globalFrames = std::max<std::int64_t>(1, SampleArithmetic::truncated(std::ceil(extent / fd)));
  const auto G = static_cast<std::size_t>(globalFrames);
  const std::size_t K = clusterCount;
  // Rounds a window frame to its grid frame. The clamp keeps a negative offset, or a position
  // rounded past the last frame, inside the grid.
  const auto globalFrame = [&](double windowStart, std::size_t t) {
    const std::int64_t position = SampleArithmetic::rounded((windowStart + fd * static_cast<double>(t)) / fd);
    return static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, globalFrames - 1));
  };
  // settledBefore[c]: the first frame that window c or a later one reaches (the grid's end after the last).
  std::vector<std::size_t> settledBefore(static_cast<std::size_t>(chunks) + 1, G);
  // Filled backwards as a running minimum, so the values never decrease with c. With 0.25 s
  // frames, 4 frames per window and offsets 0 and 0.5 s, the grid has 6 frames and the array is
  // {0, 2, 6}: frames 0 and 1 are final after window 0, frames 2 to 5 after window 1.
  for (std::int64_t c = chunks - 1; c >= 0; --c) {
    const auto i = static_cast<std::size_t>(c);
    settledBefore[i] = std::min(settledBefore[i + 1], globalFrame(offset(c), 0));
  }

  // The frames from `first` on that windows have reached and that are not final yet.
  std::size_t first = 0;
  // Entry h stands for grid frame first + h; sums and counts are flat, with cluster k of that
  // frame at h · K + k.
  std::vector<double> sums, speechSum;
  std::vector<std::uint32_t> counts, coverage;
  const auto hold = [&](std::size_t g) {
    // Relies on g >= first, as the unsigned subtraction would wrap otherwise. It holds because
    // `first` only advances to the earliest frame that any remaining window reaches.
    const std::size_t held = g - first + 1;
    if (held <= coverage.size()) return;
    sums.resize(held * K, 0.0);
    counts.resize(held * K, 0);
    speechSum.resize(held, 0.0);
    coverage.resize(held, 0);
  };
  const std::vector<double> noSums(K, 0.0);
  const std::vector<std::uint32_t> noCounts(K, 0);
  const auto release = [&](std::size_t end) {
    // Subtracting min(end, first) gives 0 instead of wrapping when `end` does not lie beyond
    // `first`.
    const std::size_t held = std::min(coverage.size(), end - std::min(end, first));
    for (std::size_t h = 0; h < held; ++h) {
      // The spans point into the held buffers, which are cut below, so a visitor must not keep
      // them after it returns.
      visit({first + h, std::span<const double>(sums).subspan(h * K, K),
             std::span<const std::uint32_t>(counts).subspan(h * K, K), speechSum[h], coverage[h]});
    }
    // Of frames no window reaches, the first settles all that the others would.
    if (first + held < end) visit({first + held, noSums, noCounts, 0.0, 0});
    // Drops the released frames so that index 0 is the new `first` again. Where `end` lies beyond
    // the held frames the buffers end up empty, so `first` can jump over the unreached ones.
    sums.erase(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(held * K));
    counts.erase(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(held * K));
    speechSum.erase(speechSum.begin(), speechSum.begin() + static_cast<std::ptrdiff_t>(held));
    coverage.erase(coverage.begin(), coverage.begin() + static_cast<std::ptrdiff_t>(held));
    first = std::max(first, end);
  };

  std::vector<double> frameVotes(K);
  // Stands in for windows beyond the end of hardClusters: the negative entries cast no vote, yet
  // the windows still count towards coverage and speech.
  std::vector<int> unmapped(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)), -2);
  Matrix<float> unpacked;
  for (std::int64_t c = 0; c < chunks; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const MatrixView<const float> weights = segmentation.weights(i, unpacked);
    if (!weights.empty()) {
      const std::vector<int>& map = i < hardClusters.size() ? hardClusters[i] : unmapped;
      const double windowStart = offset(c);
      for (std::size_t t = 0; t < weights.rows(); ++t) {
        const std::size_t g = globalFrame(windowStart, t);
        hold(g);
        const std::size_t h = g - first;
        std::fill(frameVotes.begin(), frameVotes.end(), 0.0);
        const std::span<const float> row = weights.row(t);
        for (std::size_t j = 0; j < std::min(map.size(), row.size()); ++j) {
          const int m = map[j];
          if (m >= 0 && static_cast<std::size_t>(m) < K)
            frameVotes[m] = std::max(frameVotes[m], static_cast<double>(row[j]));
        }
        double rowSum = 0;
        for (const float weight : row) rowSum += weight;
        // Sums every local speaker, mapped or not. A frame can therefore have a speaker count of 1
        // and no votes, which is the case that re-embedding handles.
        speechSum[h] += rowSum;
        coverage[h] += 1;
        for (std::size_t k = 0; k < K; ++k) {
          // Only positive votes are counted, so the average is taken over the windows that voted:
          // votes of 1.0 and 0.5 among three covering windows give 0.75, not 0.5.
          if (frameVotes[k] > 0) {
            sums[h * K + k] += frameVotes[k];
            counts[h * K + k] += 1;
          }
        }
      }
    }
    // Runs for windows with empty weights too, so the sweep reaches the end of the grid whatever
    // the last windows contain.
    release(settledBefore[i + 1]);
  }
}

int OfflineReconstruction::speakerCount(const FrameTally& tally, int maxSpeakers) {
  if (tally.coverage == 0) return 0;
  const double mean = std::nearbyint(tally.speechSum / static_cast<double>(tally.coverage));  // halves to even
  // The inner maximum keeps the bounds ordered, since std::clamp is undefined when the upper bound
  // lies below the lower one.
  return std::clamp(static_cast<int>(mean), 0, std::max(0, maxSpeakers));
}

void OfflineReconstruction::logSpeakerCounts(const SegmentationOutput& segmentation,
                                             const std::vector<std::vector<int>>& hardClusters,
                                             std::size_t clusterCount, int maxSpeakers) const {
  std::map<int, std::int64_t> histogram;
  sweepFrames(segmentation, hardClusters, clusterCount, [&](const FrameTally& tally) {
    // Frames that no window reaches are left out, because the sweep hands over just the first of
    // each such stretch and would undercount them.
    if (tally.coverage > 0) ++histogram[speakerCount(tally, maxSpeakers)];
  });
  if (histogram.empty()) return;
  std::string entries;
  for (const auto& [count, framesWithCount] : histogram)
    entries += (entries.empty() ? "" : ", ") + std::to_string(count) + ":" + std::to_string(framesWithCount);
  logger_.debug("Speaker-count histogram " + entries);
}

// Converts the half-open frame range to seconds, so frames [8, 20) at 0.25 s ask for audio from 2
// s to 5 s.
std::optional<int> OfflineReconstruction::reembed(std::pair<std::size_t, std::size_t> run, double frameDuration,
                                                  const std::vector<std::vector<double>>& centroids,
                                                  const SpanEmbedder& spanEmbedder) const {
  const double start = static_cast<double>(run.first) * frameDuration;
  const double end = static_cast<double>(run.second) * frameDuration;
  const std::string span = "Zero-vote re-embed [" + fixed(start, 2) + "s–" + fixed(end, 2) + "s]: ";
  std::optional<ZeroVoteReembedder::Assignment> chosen;
  if (const auto embedding = spanEmbedder(start, end)) {
    chosen = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
  }
  // Reached both when the embedder returns nothing and when `assignment` rejects what it returned;
  // the caller then falls back to cluster 0.
  if (!chosen) {
    logger_.warning(span + "embedding failed; keeping tie-break assignment");
    return std::nullopt;
  }
  std::string cosines;
  for (std::size_t j = 0; j < chosen->cosines.size(); ++j) cosines += (j ? ", " : "") + fixed(chosen->cosines[j], 3);
  logger_.info(span + "assigned S" + std::to_string(chosen->clusterIndex + 1) + " (cosines [" + cosines + "])");
  return chosen->clusterIndex;
}

// Compares each segment with the current one only, so another speaker's segment that starts in
// between prevents a merge. With a threshold of 0.5 s, S1 [0, 2], S2 [1, 3], S1 [2.25, 4] stay
// three segments.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
  if (segments.empty()) return {};
  sortByStart(segments);
  std::vector<TimedSpeakerSegment> merged;
  TimedSpeakerSegment current = segments.front();
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const TimedSpeakerSegment& next = segments[i];
    // Negative when the two overlap, which passes any threshold of zero or more.
    const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
    if (next.speakerId == current.speakerId && gap <= gapThreshold) {
      const float d1 = current.endTimeSeconds - current.startTimeSeconds;
      const float d2 = next.endTimeSeconds - next.startTimeSeconds;
      // Weights quality by duration: 2 s at 0.9 and 1 s at 0.6 give 2.4 / 3 = 0.8. Two segments of
      // zero length fall back to the plain mean.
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

// Runs after merging, so short pieces that joined into a long enough segment survive the duration
// filter.
std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
  sortByStart(segments);
  // The stricter of the two minimums applies, compared in float like the segment times.
  const float minimum = std::max(static_cast<float>(config_.segmentation.minDurationOn),
                                 static_cast<float>(config_.embedding.minSegmentDurationSeconds));
  std::vector<TimedSpeakerSegment> kept;
  for (auto& segment : segments)
    if (segment.endTimeSeconds - segment.startTimeSeconds >= minimum) kept.push_back(std::move(segment));
  return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

// Needs segments sorted by start. The earlier segment keeps its time, and a later one begins where
// the last kept one ends.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
  const auto minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
  std::vector<TimedSpeakerSegment> kept;
  for (const auto& segment : segments) {
    const float start =
        kept.empty() ? segment.startTimeSeconds : std::max(segment.startTimeSeconds, kept.back().endTimeSeconds);
    const float end = segment.endTimeSeconds;
    // A segment wholly covered by the last kept one has nothing left and is dropped, as is a
    // remainder below the minimum. Dropped segments do not move the boundary for those that
    // follow.
    if (!(start < end) || end - start < minimum) continue;
    const float full = end - segment.startTimeSeconds;
    // Quality shrinks with the share that remains: [4, 8] at 0.8 after a segment ending at 5
    // becomes [5, 8] with 0.8 · 3/4 = 0.6.
    const double factor = full > 0 ? static_cast<double>(end - start) / full : 1.0;
    kept.emplace_back(segment.speakerId, segment.embedding, start, end, clamped01(segment.qualityScore * factor));
  }
  return kept;
}

// A plain mean per label, in which each segment counts once whatever its duration.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
  std::map<std::string, std::vector<float>> sums;
  std::map<std::string, int> counts;
  for (const auto& segment : segments) {
    // The speaker's first segment seeds the sum and fixes its length; a later embedding of another
    // length adds only the dimensions they share.
    auto [entry, inserted] = sums.try_emplace(segment.speakerId, segment.embedding);
    if (!inserted) {
      std::vector<float>& sum = entry->second;
      for (std::size_t d = 0; d < std::min(sum.size(), segment.embedding.size()); ++d) sum[d] += segment.embedding[d];
    }
    ++counts[segment.speakerId];
  }
  for (auto& [speaker, sum] : sums) {
    // Each label in `sums` was counted at least once in the loop above, so the divisor is not
    // zero.
    const float scale = 1.0f / static_cast<float>(counts[speaker]);
    for (float& value : sum) value *= scale;
  }
  return sums;
}

}  // namespace corvane
