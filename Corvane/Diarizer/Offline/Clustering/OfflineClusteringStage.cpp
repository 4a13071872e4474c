/*
 * Turns timed embeddings into speaker labels, one for each window and speaker slot. It picks
 * training rows, clusters them, refines the clusters with VBx and derives centroids from the
 * outcome; then it scores the whole set of embeddings, not just the training rows, against those
 * centroids. Each step feeds the next, so the order is fixed. Data is matched by position
 * throughout: row i of the training embeddings, the training PLDA features and the VBx weights
 * must describe the same embedding.
 */
#include "Corvane/Diarizer/Offline/Clustering/OfflineClusteringStage.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "Corvane/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Corvane/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "Corvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Corvane/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;
using Rows = OfflineClusteringStage::Rows;

// y += a × x over `count` values.
void addScaled(const double* x, double a, double* y, std::size_t count) {
  for (std::size_t d = 0; d < count; ++d) y[d] += a * x[d];
}

// Unit length, or unchanged when the squared length is not positive.
std::vector<double> normalized(std::vector<double> vector) {
  const double squared = platform::dsp::dotProduct(vector.data(), vector.data(), vector.size());
  // A NaN squared length fails this test as well, so such a vector is returned as it came, just
  // like a zero one.
  if (squared > 0) {
    const double scale = 1 / std::sqrt(squared);
    for (double& value : vector) value *= scale;
  }
  return vector;
}

}  // namespace

OfflineClusteringStage::OfflineClusteringStage(const OfflineDiarizerConfig& config, const PLDATransform& plda)
    : config_(config), plda_(plda), logger_("OfflineDiarizer") {}

OfflineClusteringStage::Result OfflineClusteringStage::run(const SegmentationOutput& segmentation,
                                                           const std::vector<TimedEmbedding>& timedEmbeddings) const {
  const auto started = Clock::now();
  const FeatureRows embeddingFeatures = FeatureRows::embeddings(timedEmbeddings);
  // The two training views below point into this list, so it has to stay alive and unchanged while
  // they are used. Sharing it is what keeps their rows aligned.
  const std::vector<std::size_t> training = selectTrainingEmbeddings(timedEmbeddings);
  const FeatureRows trainingEmbeddings = FeatureRows::embeddings(timedEmbeddings, &training);
  const FeatureRows trainingRho = FeatureRows::plda(timedEmbeddings, &training);
  logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" +
                std::to_string(timedEmbeddings.size()) + " embeddings (NaN filtered)");

  const std::vector<int> initial = initialClusters(trainingEmbeddings);
  const VBxOutput vbx = refine(trainingRho, trainingEmbeddings, initial);
  Result result;
  result.centroids = computeCentroids(trainingEmbeddings, vbx, initial).centroids;
  // When no cluster yields a centroid, a single mean of the embeddings stands in, so that they can
  // still be labelled. Without embeddings this is empty too, and so are the assignments.
  if (result.centroids.empty()) result.centroids = computeFallbackCentroids(embeddingFeatures);
  result.assignments = assign(embeddingFeatures, result.centroids, vbx, timedEmbeddings);
  result.chunkAssignments = buildChunkAssignments(segmentation, timedEmbeddings, result.assignments,
                                                  static_cast<int>(result.centroids.size()));
  result.seconds = secondsSince(started);
  logCompletion(result.seconds, result.assignments, result.centroids.size());
  return result;
}

std::vector<int> OfflineClusteringStage::initialClusters(const FeatureRows& trainingEmbeddings) const {
  // Merging needs at least two rows. A single row is its own cluster 0, and no rows give no
  // labels, on which refine skips VBx.
  if (trainingEmbeddings.size() >= 2) return AHCClustering().cluster(trainingEmbeddings, config_.clustering.threshold);
  if (trainingEmbeddings.size() == 1) return {0};
  return {};
}

// VBx within the configured speaker-count bounds; without training data the initial
// clusters stand as they are.
VBxOutput OfflineClusteringStage::refine(const FeatureRows& trainingRho, const FeatureRows& trainingEmbeddings,
                                         const std::vector<int>& initialClusters) const {
  VBxOutput vbx;
  if (trainingRho.empty() || initialClusters.empty()) {
    vbx.hardClusters = {initialClusters};
    // The count is the largest label plus one, so labels 0, 2, 1 give 3. The empty case is handled
    // apart because max_element would return the end iterator, which must not be dereferenced.
    vbx.numClusters =
        initialClusters.empty() ? 0 : *std::max_element(initialClusters.begin(), initialClusters.end()) + 1;
    return vbx;
  }
  const auto& c = config_.clustering;
  std::optional<SpeakerCountConstraints> constraints;
  // One configured bound is enough to constrain VBx. The bounds are resolved against the number of
  // training rows, since those are what gets clustered; with none set, constraints stays empty.
  if (c.numSpeakers || c.minSpeakers || c.maxSpeakers) {
    constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()), c.numSpeakers,
                                                   c.minSpeakers, c.maxSpeakers);
  }
  return VBxClustering(config_, plda_)
      .refineWithConstraints(trainingRho, trainingEmbeddings, initialClusters, constraints);
}

// Distinct speakers within each window when configured and meaningful (two or more
// centroids that VBx did not have to force); the best cosine score otherwise.
std::vector<int> OfflineClusteringStage::assign(const FeatureRows& embeddingFeatures, const Rows& centroids,
                                                const VBxOutput& vbx,
                                                const std::vector<TimedEmbedding>& timedEmbeddings) const {
  if (!(config_.clustering.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2)) {
    return assignEmbeddings(embeddingFeatures, centroids);
  }
  std::vector<std::int64_t> chunkIndices;
  chunkIndices.reserve(timedEmbeddings.size());
  // Entry i names the window of score row i. Both follow the order of timedEmbeddings, which the
  // assignment depends on to tell which rows share a window.
  for (const auto& e : timedEmbeddings) chunkIndices.push_back(e.chunkIndex);
  return ConstrainedClusterAssignment::assign(centroidScores(embeddingFeatures, centroids), chunkIndices);
}

void OfflineClusteringStage::logCompletion(double seconds, const std::vector<int>& assignments,
                                           std::size_t centroidCount) const {
  if (assignments.empty()) {
    logger_.debug("Clustering completed in " + DiagnosticText::decimal(seconds) + "s with no assignments");
    return;
  }
  // An ordered map lists the labels in ascending order: assignments 0, 1, 0 are logged as "0: 2,
  // 1: 1".
  std::map<int, int> histogram;
  for (const int a : assignments) ++histogram[a];
  std::string entries;
  for (const auto& [value, count] : histogram)
    entries += (entries.empty() ? "" : ", ") + std::to_string(value) + ": " + std::to_string(count);
  logger_.debug("Clustering completed in " + DiagnosticText::decimal(seconds) + "s with " +
                std::to_string(centroidCount) + " centroids (assignment histogram: [" + entries + "])");
}

std::vector<std::size_t> OfflineClusteringStage::selectTrainingEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
    const auto& values = timedEmbeddings[i].embedding256;
    if (std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) indices.push_back(i);
  }
  // If no embedding is wholly finite, the full set is used after all, so a non-empty input never
  // leaves the later steps without training rows.
  if (indices.empty()) {
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) indices.push_back(i);
  }
  return indices;
}

// Tries three sources in turn: the centroids VBx supplies when it adjusted the speaker count, then
// means weighted by its gamma, then plain means of the initial clusters. The mapping relates each
// source cluster's number to its centroid's position in the result.
OfflineClusteringStage::Centroids OfflineClusteringStage::computeCentroids(const FeatureRows& trainingEmbeddings,
                                                                           const VBxOutput& vbxOutput,
                                                                           const std::vector<int>& initialClusters) {
  if (trainingEmbeddings.empty()) return {};
  const std::size_t dimension = trainingEmbeddings.length(0);
  std::vector<double> scratch;
  if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) {
    Centroids result{vbxOutput.centroids, {}};
    for (std::size_t i = 0; i < vbxOutput.centroids.size(); ++i)
      result.mapping[static_cast<int>(i)] = static_cast<int>(i);
    return result;
  }
  if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
    Centroids result;
    const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
    for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k) {
      // The negated comparison also skips a NaN weight, which a plain "at or below" test would let
      // through.
      if (!(vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
      std::vector<double> sum(dimension, 0.0);
      double weight = 0;
      for (std::size_t i = 0; i < rows; ++i) {
        const double g = k < vbxOutput.gamma[i].size() ? vbxOutput.gamma[i][k] : 0.0;
        if (!(g > 0)) continue;
        // Each row counts in proportion to its gamma for this cluster. With weights 0.75 and 0.25,
        // values 1 and 5 sum to 2, and dividing by the total weight of 1 gives a mean of 2.
        addScaled(trainingEmbeddings.row(i, scratch).data(), g, sum.data(), dimension);
        weight += g;
      }
      // Guards the division. A cluster without positive weight still gets a centroid, of zeros,
      // which scores 0 against finite embeddings of the same length.
      if (weight > 0) {
        for (double& value : sum) value /= weight;
      } else {
        std::fill(sum.begin(), sum.end(), 0.0);
      }
      // Skipped clusters leave no gap in the numbering: if clusters 0 and 2 are active and 1 is
      // not, they map to positions 0 and 1. The entry must be made before the push, while the size
      // still equals the new position.
      result.mapping[static_cast<int>(k)] = static_cast<int>(result.centroids.size());
      result.centroids.push_back(std::move(sum));
    }
    // With no active cluster, control falls through to the initial clusters.
    if (!result.centroids.empty()) return result;
  }
  return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

OfflineClusteringStage::Centroids OfflineClusteringStage::computeCentroidsFromClusters(
    const FeatureRows& embeddings, const std::vector<int>& clusters) {
  // Labels are matched to rows by position, so differing counts give no centroids at all, and run
  // then turns to the fallback mean.
  if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
  std::map<int, std::pair<std::vector<double>, int>> sums;
  std::vector<double> scratch;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const std::span<const double> row = embeddings.row(i, scratch);
    // The first row seen with a label sets the length of its sum; later rows with that label add
    // to the existing entry, cut to that length if longer.
    auto [entry, inserted] = sums.try_emplace(clusters[i], std::vector<double>(row.size(), 0.0), 0);
    auto& [sum, count] = entry->second;
    addScaled(row.data(), 1.0, sum.data(), std::min(sum.size(), row.size()));
    ++count;
  }
  Centroids result;
  // The map is walked in ascending label order, which fixes the centroid order whatever the row
  // order: labels 5, 2, 5 give label 2 position 0 and label 5 position 1. An entry exists only
  // once a row has been counted, so count is at least 1.
  for (auto& [label, entry] : sums) {
    auto& [sum, count] = entry;
    for (double& value : sum) value /= count;
    result.mapping[label] = static_cast<int>(result.centroids.size());
    result.centroids.push_back(std::move(sum));
  }
  return result;
}

// Averages the rows value by value, so {1, 3} and {3, 5} give {2, 4}. The first row sets the
// length of the result, and longer rows are cut to it.
Rows OfflineClusteringStage::computeFallbackCentroids(const FeatureRows& embeddings) {
  if (embeddings.empty()) return {};
  std::vector<double> sum(embeddings.length(0), 0.0);
  std::vector<double> scratch;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const std::span<const double> embedding = embeddings.row(i, scratch);
    addScaled(embedding.data(), 1.0, sum.data(), std::min(sum.size(), embedding.size()));
  }
  const double scale = 1.0 / static_cast<double>(embeddings.size());
  for (double& value : sum) value *= scale;
  return {sum};
}

// Scaling both sides to unit length makes each dot product a cosine. For example {3, 4} and {4, 3}
// become {0.6, 0.8} and {0.8, 0.6}, which score 0.96. The centroids are scaled once, ahead of the
// loop, as they are reused for each embedding.
Rows OfflineClusteringStage::centroidScores(const FeatureRows& embeddingFeatures, const Rows& centroids) {
  Rows unitCentroids;
  for (const auto& centroid : centroids) unitCentroids.push_back(normalized(centroid));
  Rows scores;
  std::vector<double> scratch;
  for (std::size_t i = 0; i < embeddingFeatures.size(); ++i) {
    const std::span<const double> embedding = embeddingFeatures.row(i, scratch);
    const std::vector<double> unit = normalized(std::vector<double>(embedding.begin(), embedding.end()));
    std::vector<double> row;
    for (const auto& centroid : unitCentroids) {
      // Unequal lengths score 0 instead of being skipped, so column k of a row always belongs to
      // centroid k.
      row.push_back(unit.empty() || unit.size() != centroid.size()
                        ? 0.0
                        : platform::dsp::dotProduct(unit.data(), centroid.data(), unit.size()));
    }
    scores.push_back(std::move(row));
  }
  return scores;
}

std::vector<int> OfflineClusteringStage::assignEmbeddings(const FeatureRows& embeddingFeatures, const Rows& centroids) {
  if (embeddingFeatures.empty()) return {};
  // Without centroids there is nothing to compare, yet callers still get one label per embedding.
  if (centroids.empty()) return std::vector<int>(embeddingFeatures.size(), 0);
  std::vector<int> assignments;
  for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
    int best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < row.size(); ++k) {
      // On equal scores the lower centroid index wins. NaN never compares greater, so a row of NaN
      // scores ends up with label 0.
      if (row[k] > bestScore) {
        bestScore = row[k];
        best = static_cast<int>(k);
      }
    }
    assignments.push_back(best);
  }
  return assignments;
}

std::vector<std::vector<int>> OfflineClusteringStage::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
    const std::vector<int>& assignments, int clusterCount) {
  // Each slot starts as unassigned and stays so unless an embedding fills it. Negative sizes are
  // raised to 0 first, because converting them to an unsigned size would ask for an enormous grid.
  std::vector<std::vector<int>> rows(
      static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks)),
      std::vector<int>(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)),
                       ConstrainedClusterAssignment::unassigned));
  for (std::size_t i = 0; i < std::min(timedEmbeddings.size(), assignments.size()); ++i) {
    const std::int64_t c = timedEmbeddings[i].chunkIndex, s = timedEmbeddings[i].speakerIndex;
    const int a = assignments[i];
    if (c < 0 || c >= static_cast<std::int64_t>(rows.size())) continue;
    auto& row = rows[static_cast<std::size_t>(c)];
    // Entries that fall outside the grid, or whose label has no centroid, are dropped: with a
    // clusterCount of 3 only labels 0 to 2 are written. A negative label therefore leaves its slot
    // as it was.
    if (s < 0 || s >= static_cast<std::int64_t>(row.size()) || a < 0 || a >= clusterCount) continue;
    // If two embeddings share a window and speaker slot, the later one in the list replaces the
    // earlier.
    row[static_cast<std::size_t>(s)] = a;
  }
  return rows;
}

}  // namespace corvane
