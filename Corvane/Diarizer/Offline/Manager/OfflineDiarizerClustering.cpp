// The manager's third stage: clustering (OfflineClusteringStage), reconstruction into
// timed segments, the optional exports, and the pipeline's timings.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Corvane/Diarizer/Offline/Manager/OfflineDiarizerManager.hpp"
#include "Corvane/Diarizer/Offline/Reconstruction/OfflineReconstruction.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/SecondsSince.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An earlier embeddings export: a JSON array of objects with the export's keys.
bool isEarlierExport(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const nlohmann::json json = nlohmann::json::parse(file, nullptr, false);
  if (!json.is_array()) return false;
  return std::all_of(json.begin(), json.end(), [](const nlohmann::json& entry) {
    return entry.is_object() && entry.contains("chunkIndex") && entry.contains("embedding256") &&
           entry.contains("rho128") && entry.contains("cluster");
  });
}

}  // namespace

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings, const std::vector<int>& assignments, const AppLogger& logger) {
  if (timedEmbeddings.size() != assignments.size()) {
    logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                   ") != assignments.count (" + std::to_string(assignments.size()) +
                   "); chunkEmbeddings will be empty");
    return {};
  }
  std::vector<ChunkEmbedding> result;
  for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
    if (assignments[i] < 0) continue;
    const TimedEmbedding& e = timedEmbeddings[i];
    result.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                      e.embedding256, e.rho128});
  }
  return result;
}

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<int>& assignments, const fs::path& path,
                                              const AppLogger& logger) {
  nlohmann::json payload = nlohmann::json::array();
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const TimedEmbedding& e = embeddings[i];
    const auto finite = [](const auto& values) {
      return std::all_of(values.begin(), values.end(), [](auto v) { return std::isfinite(v); });
    };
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
  if (fs::exists(fs::symlink_status(path, error)) && !(fs::is_regular_file(path, error) && isEarlierExport(path))) {
    throw OfflineDiarizationError::exportFailed(path.string() + " exists and is not an earlier embeddings export");
  }
  const fs::path temporary = path.string() + ".partial";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << payload.dump();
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

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  const auto wholeStart = Clock::now();
  const PLDATransform plda(models_->pldaRhoModel, models_->pldaPsi);
  const std::vector<TimedEmbedding>& timed = prepared.timedEmbeddings;
  if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();
  const OfflineClusteringStage::Result clustering =
      OfflineClusteringStage(config_, plda).run(prepared.segmentation, timed);

  DiarizationResult result;
  reconstruct(prepared, clustering, plda, result);
  // The export is an extra: its failure is reported, the diarization stands.
  if (const auto& path = config_.export_.embeddingsPath) {
    try {
      exportEmbeddings(timed, clustering.assignments, *path, logger_);
    } catch (const std::exception& error) {
      logger_.error(std::string("Embedding export failed; diarization result kept: ") + error.what());
    }
  }
  if (config_.exposeChunkEmbeddings) {
    result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, clustering.assignments, logger_);
  }
  result.timings = timings(prepared, clustering.seconds, secondsSince(wholeStart));
  return result;
}

void OfflineDiarizerManager::reconstruct(const PreparedDiarization& prepared,
                                         const OfflineClusteringStage::Result& clustering, const PLDATransform& plda,
                                         DiarizationResult& result) const {
  // Runs that no window voted for are embedded again when asked, against the centroids.
  OfflineReconstruction::SpanEmbedder spanEmbedder;
  std::optional<OfflineEmbeddingExtractor> spanExtractor;
  if (config_.zeroVoteReembed.enabled && !clustering.centroids.empty()) {
    spanExtractor.emplace(models_->fbankModel, models_->embeddingModel, plda, config_);
    const auto source = prepared.audioSource;
    spanEmbedder = [&spanExtractor, source](double start, double end) -> std::optional<std::vector<float>> {
      try {
        return spanExtractor->embedSpan(*source, start, end);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
  }
  const OfflineReconstruction reconstruction(config_);
  result.segments = reconstruction.buildSegments(prepared.segmentation, clustering.chunkAssignments,
                                                 clustering.centroids, spanEmbedder);
  result.speakerDatabase = reconstruction.buildSpeakerDatabase(result.segments);
}

PipelineTimings OfflineDiarizerManager::timings(const PreparedDiarization& prepared, double clusteringSeconds,
                                                double wholeSeconds) const {
  const double segmentation = prepared.segmentationSeconds, embedding = prepared.embeddingExtractionSeconds;
  double post = prepared.prepareWallSeconds + wholeSeconds - segmentation - embedding - clusteringSeconds;
  if (!(post >= 0)) post = 0;
  const double compilation = models_->compilationDuration;
  return PipelineTimings::withTotals(
      compilation, prepared.audioLoadingSeconds, segmentation, embedding, clusteringSeconds, post,
      clusteringSeconds + (segmentation + embedding),
      clusteringSeconds + (((compilation + prepared.audioLoadingSeconds) + segmentation) + embedding) + post);
}

}  // namespace corvane
