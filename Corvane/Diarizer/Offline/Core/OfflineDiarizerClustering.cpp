// The manager's clustering stage: training selection, agglomerative clustering, VBx,
// centroids, per-window assignment, reconstruction and the optional exports.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Corvane/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Corvane/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "Corvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Corvane/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "Corvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Corvane/Diarizer/Offline/Reconstruction/OfflineReconstruction.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Matrix = std::vector<std::vector<double>>;

// y += a × x over `count` values.
void addScaled(const double* x, double a, double* y, std::size_t count) {
  for (std::size_t d = 0; d < count; ++d) y[d] += a * x[d];
}

// Unit length, or unchanged when the squared length is not positive.
std::vector<double> normalized(std::vector<double> vector) {
  const double squared = platform::dsp::dotProduct(vector.data(), vector.data(), vector.size());
  // A squared length of zero or NaN fails this test, which avoids a division by zero.
  if (squared > 0) {
    const double scale = 1 / std::sqrt(squared);
    for (double& value : vector) value *= scale;
  }
  return vector;
}

// An earlier embeddings export: a JSON array of objects with the export's keys.
bool isEarlierExport(const fs::path& path) {
  // Guards against overwriting a foreign file: exportEmbeddings replaces an existing file only
  // when this returns true.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  // With exceptions switched off, broken JSON gives a discarded value, which is not an array and
  // so fails the next test.
  const nlohmann::json json = nlohmann::json::parse(file, nullptr, false);
  if (!json.is_array()) return false;
  // An empty array passes, so an export of no embeddings can be replaced too.
  return std::all_of(json.begin(), json.end(), [](const nlohmann::json& entry) {
    return entry.is_object() && entry.contains("chunkIndex") && entry.contains("embedding256") &&
           entry.contains("rho128") && entry.contains("cluster");
  });
}

}  // namespace

// Returns positions rather than copies, so the caller can pick the matching rows from both the
// embedding and the rho matrix.
std::vector<std::size_t> OfflineDiarizerManager::selectTrainingEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
    const auto& values = timedEmbeddings[i].embedding256;
    if (std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) indices.push_back(i);
  }
  // With no finite embedding at all, every one is used, so a non-empty input never gives an empty
  // training set.
  if (indices.empty()) {
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) indices.push_back(i);
  }
  return indices;
}

// Tries three sources in order: k-means centroids, responsibility-weighted means, and means of the
// starting labels. Each row must hold at least as many values as the first one, whose length is
// used for all weighted sums.
OfflineDiarizerManager::Centroids OfflineDiarizerManager::computeCentroids(const Matrix& trainingEmbeddings,
                                                                           const VBxOutput& vbxOutput,
                                                                           const std::vector<int>& initialClusters) {
  if (trainingEmbeddings.empty()) return {};
  const std::size_t dimension = trainingEmbeddings.front().size();
  // After an adjustment gamma and pi still describe the rejected speaker count, so this case has
  // to come before the weighted means.
  if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) {
    Centroids result{vbxOutput.centroids, {}};
    for (std::size_t i = 0; i < vbxOutput.centroids.size(); ++i)
      result.mapping[static_cast<int>(i)] = static_cast<int>(i);
    return result;
  }
  if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
    Centroids result;
    // Row i of gamma belongs to training embedding i; the shorter of the two sets the limit.
    const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
    for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k) {
      // Skips speakers whose weight has all but vanished. The negated comparison also skips a NaN
      // weight.
      if (!(vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
      std::vector<double> sum(dimension, 0.0);
      double weight = 0;
      for (std::size_t i = 0; i < rows; ++i) {
        const double g = k < vbxOutput.gamma[i].size() ? vbxOutput.gamma[i][k] : 0.0;
        if (!(g > 0)) continue;
        addScaled(trainingEmbeddings[i].data(), g, sum.data(), dimension);
        weight += g;
      }
      // An active speaker without any positive responsibility keeps a zero vector, so its centroid
      // index still exists.
      if (weight > 0) {
        for (double& value : sum) value /= weight;
      } else {
        std::fill(sum.begin(), sum.end(), 0.0);
      }
      // Centroids are numbered without gaps. If speakers 0 and 2 of three are active, label 0 maps
      // to centroid 0 and label 2 to centroid 1.
      result.mapping[static_cast<int>(k)] = static_cast<int>(result.centroids.size());
      result.centroids.push_back(std::move(sum));
    }
    if (!result.centroids.empty()) return result;
  }
  return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Labels and embeddings must pair up one to one; different sizes give no centroids, and the caller
// then uses its own fallback.
OfflineDiarizerManager::Centroids OfflineDiarizerManager::computeCentroidsFromClusters(
    const Matrix& embeddings, const std::vector<int>& clusters) {
  if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
  // The ordered map fixes the centroid order by label, not by first appearance. Labels 3, 1, 3
  // give centroid 0 for label 1 and centroid 1 for label 3, the mean of the first and third rows.
  std::map<int, std::pair<std::vector<double>, int>> sums;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    // Inserts a zero sum only for a new label, whose length is then set by that label's first
    // embedding.
    auto [entry, inserted] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0);
    auto& [sum, count] = entry->second;
    addScaled(embeddings[i].data(), 1.0, sum.data(), std::min(sum.size(), embeddings[i].size()));
    ++count;
  }
  Centroids result;
  for (auto& [label, entry] : sums) {
    auto& [sum, count] = entry;
    for (double& value : sum) value /= count;
    result.mapping[label] = static_cast<int>(result.centroids.size());
    result.centroids.push_back(std::move(sum));
  }
  return result;
}

// A last resort that puts everyone in a single cluster. Rows shorter than the first add to its
// leading values only, yet still count in the divisor.
Matrix OfflineDiarizerManager::computeFallbackCentroids(const Matrix& embeddings) {
  if (embeddings.empty()) return {};
  std::vector<double> sum(embeddings.front().size(), 0.0);
  for (const auto& embedding : embeddings)
    addScaled(embedding.data(), 1.0, sum.data(), std::min(sum.size(), embedding.size()));
  const double scale = 1.0 / static_cast<double>(embeddings.size());
  for (double& value : sum) value *= scale;
  return {sum};
}

// Scales both sides to unit length, so that the dot product is the cosine. For (3, 4) and (4, 3)
// it is 0.6 × 0.8 + 0.8 × 0.6 = 0.96. The centroids are scaled once, ahead of the loop over the
// embeddings.
Matrix OfflineDiarizerManager::centroidScores(const Matrix& embeddingFeatures, const Matrix& centroids) {
  Matrix unitCentroids;
  for (const auto& centroid : centroids) unitCentroids.push_back(normalized(centroid));
  Matrix scores;
  for (const auto& embedding : embeddingFeatures) {
    const std::vector<double> unit = normalized(embedding);
    std::vector<double> row;
    for (const auto& centroid : unitCentroids) {
      // Vectors of different lengths cannot be compared and score a neutral 0 instead of reading
      // past the shorter one.
      row.push_back(unit.empty() || unit.size() != centroid.size()
                        ? 0.0
                        : platform::dsp::dotProduct(unit.data(), centroid.data(), unit.size()));
    }
    scores.push_back(std::move(row));
  }
  return scores;
}

std::vector<int> OfflineDiarizerManager::assignEmbeddings(const Matrix& embeddingFeatures, const Matrix& centroids) {
  if (embeddingFeatures.empty()) return {};
  // Without centroids all embeddings share cluster 0, so the result still has one entry per
  // embedding.
  if (centroids.empty()) return std::vector<int>(embeddingFeatures.size(), 0);
  std::vector<int> assignments;
  for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
    int best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < row.size(); ++k) {
      // The strict comparison keeps the first centroid on ties and never accepts NaN. A row of NaN
      // scores therefore stays at centroid 0.
      if (row[k] > bestScore) {
        bestScore = row[k];
        best = static_cast<int>(k);
      }
    }
    assignments.push_back(best);
  }
  return assignments;
}

std::vector<std::vector<int>> OfflineDiarizerManager::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
    const std::vector<int>& assignments, int clusterCount) {
  // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
  // unsigned ones. Cells start as unassigned and stay so unless a valid embedding fills them.
  std::vector<std::vector<int>> rows(
      static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks)),
      std::vector<int>(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)),
                       ConstrainedClusterAssignment::unassigned));
  for (std::size_t i = 0; i < std::min(timedEmbeddings.size(), assignments.size()); ++i) {
    const std::int64_t c = timedEmbeddings[i].chunkIndex, s = timedEmbeddings[i].speakerIndex;
    const int a = assignments[i];
    // Embeddings that point outside the segmentation are skipped, not reported. The same holds
    // below for the local speaker and for labels outside 0 to clusterCount - 1.
    if (c < 0 || c >= static_cast<std::int64_t>(rows.size())) continue;
    auto& row = rows[static_cast<std::size_t>(c)];
    if (s < 0 || s >= static_cast<std::int64_t>(row.size()) || a < 0 || a >= clusterCount) continue;
    // If two embeddings share a window and local speaker, the later one wins.
    row[static_cast<std::size_t>(s)] = a;
  }
  return rows;
}

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings, const std::vector<int>& assignments, const AppLogger& logger) {
  // Without matching sizes a label could end up on the wrong embedding, so nothing is returned.
  if (timedEmbeddings.size() != assignments.size()) {
    logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                   ") != assignments.count (" + std::to_string(assignments.size()) +
                   "); chunkEmbeddings will be empty");
    return {};
  }
  std::vector<ChunkEmbedding> result;
  for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
    // Negative labels mean unassigned, so the result can be shorter than the input.
    if (assignments[i] < 0) continue;
    const TimedEmbedding& e = timedEmbeddings[i];
    // Public names count from 1: assignment 0 becomes "S1".
    result.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                      e.embedding256, e.rho128});
  }
  return result;
}

// Builds the whole document in memory, checks the target, writes a temporary file and renames it
// over the target. Every failure it detects is thrown as an export error, which the caller logs.
void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<int>& assignments, const fs::path& path,
                                              const AppLogger& logger) {
  nlohmann::json payload = nlohmann::json::array();
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const TimedEmbedding& e = embeddings[i];
    const auto finite = [](const auto& values) {
      return std::all_of(values.begin(), values.end(), [](auto v) { return std::isfinite(v); });
    };
    // The JSON library would write NaN and infinity as null, so the export would lose them
    // silently. It is refused before any file is touched.
    if (!std::isfinite(e.startTime) || !std::isfinite(e.endTime) || !finite(e.embedding256) || !finite(e.rho128)) {
      throw OfflineDiarizationError::exportFailed("embedding " + std::to_string(i) + " holds a value JSON cannot hold");
    }
    payload.push_back({{"chunkIndex", e.chunkIndex},
                       {"speakerIndex", e.speakerIndex},
                       {"startFrame", e.startFrame},
                       {"endFrame", e.endFrame},
                       {"startTime", e.startTime},
                       {"endTime", e.endTime},
                       {"embedding256", e.embedding256},
                       {"rho128", e.rho128},
                       {"cluster", i < assignments.size() ? assignments[i] : -1}});
  }
  std::error_code error;
  // Looking at the link itself makes a dangling symbolic link count as existing, so it is refused
  // as well. The error-code overloads keep these checks from throwing file system exceptions.
  if (fs::exists(fs::symlink_status(path, error)) && !(fs::is_regular_file(path, error) && isEarlierExport(path))) {
    throw OfflineDiarizationError::exportFailed(path.string() + " exists and is not an earlier embeddings export");
  }
  // Lies in the same directory as the target, so the rename does not have to cross file systems.
  const fs::path temporary = path.string() + ".partial";
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << payload.dump();
    // Flushing brings buffered write errors to light here, while the earlier export is still in
    // place.
    if (!file.flush()) {
      fs::remove(temporary, error);
      throw OfflineDiarizationError::exportFailed("cannot write " + path.string());
    }
  }
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    throw OfflineDiarizationError::exportFailed("cannot write " + path.string());
  }
  logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path.string());
}

// Runs on prepared data, so it can be repeated with other clustering settings without extracting
// embeddings again. Training rows feed the clustering, but every timed embedding is then assigned
// to a centroid. Throws when the models are not loaded or there is no embedding; a failed span
// embedding or export does not end it.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  const auto wholeStart = Clock::now();
  const PLDATransform plda(models_->pldaRhoModel, models_->pldaPsi);
  const std::vector<TimedEmbedding>& timed = prepared.timedEmbeddings;
  if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();
  // Both matrices keep the order of the timed embeddings, so one index addresses the same
  // embedding in all three.
  Matrix embeddingFeatures, rhoFeatures;
  for (const auto& e : timed) {
    embeddingFeatures.emplace_back(e.embedding256.begin(), e.embedding256.end());
    rhoFeatures.push_back(e.rho128);
  }
  const auto clusteringStart = Clock::now();
  const std::vector<std::size_t> training = selectTrainingEmbeddings(timed);
  Matrix trainingEmbeddings, trainingRho;
  for (const std::size_t i : training) {
    trainingEmbeddings.push_back(embeddingFeatures[i]);
    trainingRho.push_back(rhoFeatures[i]);
  }
  logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size()) +
                " embeddings (NaN filtered)");
  std::vector<int> initialClusters;
  // Linkage needs at least one pair; a lone embedding is its own cluster 0.
  if (trainingEmbeddings.size() >= 2) {
    initialClusters = AHCClustering().cluster(trainingEmbeddings, config_.clustering.threshold);
  } else if (trainingEmbeddings.size() == 1) {
    initialClusters = {0};
  }

  VBxOutput vbx;
  if (!trainingRho.empty() && !initialClusters.empty()) {
    const auto& c = config_.clustering;
    std::optional<SpeakerCountConstraints> constraints;
    // With no count configured the constraints stay empty, and the refined result is taken
    // whatever its speaker count.
    if (c.numSpeakers || c.minSpeakers || c.maxSpeakers) {
      // The limit is the number of training embeddings, not of all embeddings, because k-means
      // would have to form its clusters from those.
      constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()),
                                                     c.numSpeakers, c.minSpeakers, c.maxSpeakers);
    }
    vbx = VBxClustering(config_, plda)
              .refineWithConstraints(trainingRho, trainingEmbeddings, initialClusters, constraints);
  } else {
    vbx.hardClusters = {initialClusters};
    vbx.numClusters =
        initialClusters.empty() ? 0 : *std::max_element(initialClusters.begin(), initialClusters.end()) + 1;
  }

  // The label mapping is dropped: from here on a speaker is simply an index into the centroids.
  Matrix centroids = computeCentroids(trainingEmbeddings, vbx, initialClusters).centroids;
  if (centroids.empty()) centroids = computeFallbackCentroids(embeddingFeatures);
  std::vector<int> assignments;
  // The constrained assignment sees the window of each embedding. It is bypassed after a k-means
  // adjustment and with fewer than two centroids; each embedding then takes its best centroid on
  // its own, so two local speakers of one window may share a speaker.
  if (config_.clustering.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2) {
    std::vector<std::int64_t> chunkIndices;
    for (const auto& e : timed) chunkIndices.push_back(e.chunkIndex);
    assignments = ConstrainedClusterAssignment::assign(centroidScores(embeddingFeatures, centroids), chunkIndices);
  } else {
    assignments = assignEmbeddings(embeddingFeatures, centroids);
  }
  const auto clusterCount = static_cast<int>(centroids.size());
  const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments, clusterCount);
  // Taken before reconstruction, so the work below counts as post-processing.
  const double clusteringSeconds = secondsSince(clusteringStart);
  if (assignments.empty()) {
    logger_.debug("Clustering completed in " + DiagnosticText::decimal(clusteringSeconds) + "s with no assignments");
  } else {
    std::map<int, int> histogram;
    for (const int a : assignments) ++histogram[a];
    std::string entries;
    for (const auto& [value, count] : histogram)
      entries += (entries.empty() ? "" : ", ") + std::to_string(value) + ": " + std::to_string(count);
    logger_.debug("Clustering completed in " + DiagnosticText::decimal(clusteringSeconds) + "s with " +
                  std::to_string(centroids.size()) + " centroids (assignment histogram: [" + entries + "])");
  }

  // Stays empty unless re-embedding is enabled and there is a centroid to compare with.
  OfflineReconstruction::SpanEmbedder spanEmbedder;
  std::optional<OfflineEmbeddingExtractor> spanExtractor;
  if (config_.zeroVoteReembed.enabled && !centroids.empty()) {
    spanExtractor.emplace(models_->fbankModel, models_->embeddingModel, plda, config_);
    const auto source = prepared.audioSource;
    // The extractor is captured by reference, so the callback must not outlive this function. It
    // is used only by the buildSegments call below.
    spanEmbedder = [&spanExtractor, source](double start, double end) -> std::optional<std::vector<float>> {
      try {
        return spanExtractor->embedSpan(*source, start, end);
      } catch (const std::exception&) {
        // A span that cannot be embedded yields no value, so one failure does not abort the
        // diarization.
        return std::nullopt;
      }
    };
  }
  const OfflineReconstruction reconstruction(config_);
  DiarizationResult result;
  result.segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
  // Built from the finished segments, so it has to follow them.
  result.speakerDatabase = reconstruction.buildSpeakerDatabase(result.segments);

  // The export is an extra: its failure is reported, the diarization stands.
  if (const auto& path = config_.export_.embeddingsPath) {
    try {
      exportEmbeddings(timed, assignments, *path, logger_);
    } catch (const std::exception& error) {
      logger_.error(std::string("Embedding export failed; diarization result kept: ") + error.what());
    }
  }
  if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);

  const double whole = secondsSince(wholeStart);
  const double segmentation = prepared.segmentationSeconds, embedding = prepared.embeddingExtractionSeconds;
  // Post-processing is what remains of the wall time after the measured stages. If segmentation
  // and embedding overlapped, their sum can exceed the wall time: 10 + 3 - 6 - 7 - 2 = -2, which
  // is raised to 0.
  double post = prepared.prepareWallSeconds + whole - segmentation - embedding - clusteringSeconds;
  // The negated form also replaces NaN.
  if (!(post >= 0)) post = 0;
  const double compilation = models_->compilationDuration;
  // The last two arguments are totals: clustering, segmentation and embedding alone, then
  // everything including compilation, audio loading and post-processing. The parentheses fix the
  // order of the floating-point additions and with it the rounding.
  result.timings = PipelineTimings::withTotals(
      compilation, prepared.audioLoadingSeconds, segmentation, embedding, clusteringSeconds, post,
      clusteringSeconds + (segmentation + embedding),
      clusteringSeconds + (((compilation + prepared.audioLoadingSeconds) + segmentation) + embedding) + post);
  return result;
}

}  // namespace corvane
