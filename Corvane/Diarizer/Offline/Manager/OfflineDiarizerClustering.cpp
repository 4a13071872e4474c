// The manager's third stage: clustering (OfflineClusteringStage), reconstruction into
// timed segments, the optional exports, and the pipeline's timings.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "platform/system/RegularFile.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whether a JSON document is an array of objects that each hold the export's keys,
// judged as it streams past: the embeddings are never built.
class ExportShape : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  // Depth counts the open arrays and objects: 1 is inside the top-level array, 2 inside one of its
  // entries. An object at depth 0 means the document is not an array, and returning false ends the
  // parse. An object at depth 1 is a new entry, so the keys seen in the one before are forgotten.
  bool start_object(std::size_t) override {
    if (depth_ == 0) return false;
    if (depth_ == 1) keys_ = 0;
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Only an entry's own keys count; a required name inside a nested object is passed over.
    if (depth_ != 2) return true;
    constexpr std::array<std::string_view, 4> required = {"chunkIndex", "embedding256", "rho128", "cluster"};
    for (std::size_t k = 0; k < required.size(); ++k) {
      // Each required key owns one bit, from bit 0 for chunkIndex to bit 3 for cluster, so order
      // and repeats make no difference.
      if (name == required[k]) keys_ |= 1u << k;
    }
    return true;
  }
  // Closing a nested object leaves the depth at 2 or more and passes. Closing an entry brings it
  // to 1, and then all four bits must be set. An empty top-level array closes no entry and so
  // matches.
  bool end_object() override { return --depth_ != 1 || keys_ == 0b1111; }
  bool start_array(std::size_t) override {
    // Refuses an array standing directly in the top-level one, while the top level itself (depth
    // 0) and the vectors inside an entry (depth 2) pass.
    if (depth_ == 1) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The top level is an array, and only objects stand in it.
  bool value() const { return depth_ >= 2; }

  int depth_ = 0;
  unsigned keys_ = 0;
};

// An earlier embeddings export: a JSON array of objects with the export's keys, in a
// regular file no larger than model data can be.
bool isEarlierExport(const fs::path& path) {
  auto file = platform::system::RegularFile::open(path);
  if (!file || file->size() > platform::system::ReadLimit::modelData) return false;
  // fclose closes the descriptor its stream was built on, so the stream gets a duplicate and the
  // one held by `file` stays open.
  const int descriptor = ::dup(file->descriptor());
  if (descriptor < 0) return false;
  std::FILE* stream = ::fdopen(descriptor, "rb");
  // fdopen takes the descriptor over only when it succeeds, so on failure the duplicate has to be
  // closed here.
  if (stream == nullptr) {
    ::close(descriptor);
    return false;
  }
  ExportShape shape;
  // False as soon as a handler returns false, on malformed JSON, and on anything but whitespace
  // after the array.
  const bool matches = nlohmann::json::sax_parse(stream, &shape);
  std::fclose(stream);
  return matches;
}

}  // namespace

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings, const std::vector<int>& assignments, const AppLogger& logger) {
  // The two lists are paired by index, so with unequal lengths no pairing can be relied on and the
  // result is empty.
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
    // Labels count from 1 while clusters count from 0: cluster 0 becomes "S1".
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
    // The JSON library writes NaN and infinity as null, which would lose the value silently. The
    // check runs while the payload is built, before the disk is touched.
    if (!std::isfinite(e.startTime) || !std::isfinite(e.endTime) || !finite(e.embedding256) || !finite(e.rho128)) {
      throw OfflineDiarizationError::exportFailed("embedding " + std::to_string(i) + " holds a value JSON cannot hold");
    }
    // Unlike buildPublicChunkEmbeddings, a short `assignments` is accepted here: with 3 embeddings
    // and 2 assignments the third row is written with cluster -1.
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
  // symlink_status does not follow links, so a dangling link counts as existing; is_regular_file
  // does follow it, finds nothing, and the export is refused.
  if (fs::exists(fs::symlink_status(path, error)) && !(fs::is_regular_file(path, error) && isEarlierExport(path))) {
    throw OfflineDiarizationError::exportFailed(path.string() + " exists and is not an earlier embeddings export");
  }
  // The suffix goes on the whole name (out.json becomes out.json.partial), which keeps both files
  // in one directory and lets the rename replace the target in one step.
  const fs::path temporary = path.string() + ".partial";
  {
    // The block around the stream closes the file before it is renamed.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << payload.dump();
    // A failed open or write leaves the stream in a failed state, so this single test catches
    // those as well as a failed flush.
    if (!file.flush()) {
      fs::remove(temporary, error);
      throw OfflineDiarizationError::exportFailed("cannot write " + path.string());
    }
  }
  fs::rename(temporary, path, error);
  if (error) {
    // The removal overwrites `error`, so the exception below does not draw on it.
    fs::remove(temporary, error);
    throw OfflineDiarizationError::exportFailed("cannot write " + path.string());
  }
  logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path.string());
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  // Runs until the timings are built, so reconstruction and the optional export are inside the
  // measured time and end up in the post-processing share.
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
  // Declared outside the `if` because the lambda holds a reference to it and is first called in
  // buildSegments, after that block has ended.
  std::optional<OfflineEmbeddingExtractor> spanExtractor;
  // Without centroids there is nothing to compare a new embedding with, so `spanEmbedder` stays
  // empty.
  if (config_.zeroVoteReembed.enabled && !clustering.centroids.empty()) {
    spanExtractor.emplace(models_->fbankModel, models_->embeddingModel, plda, config_);
    const auto source = prepared.audioSource;
    // A span that cannot be embedded gives nullopt, so one failure does not end the whole
    // reconstruction.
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
  // Built from the finished segments, so it has to follow buildSegments.
  result.speakerDatabase = reconstruction.buildSpeakerDatabase(result.segments);
}

PipelineTimings OfflineDiarizerManager::timings(const PreparedDiarization& prepared, double clusteringSeconds,
                                                double wholeSeconds) const {
  const double segmentation = prepared.segmentationSeconds, embedding = prepared.embeddingExtractionSeconds;
  // Post-processing is what remains of the wall time once the three measured stages are taken off.
  // The first two overlap, so the remainder can be negative: 8 s of prepare and 3 s here, less 6,
  // 5 and 2, gives -2, which becomes 0.
  double post = prepared.prepareWallSeconds + wholeSeconds - segmentation - embedding - clusteringSeconds;
  // Written as a negation so that NaN also becomes 0.
  if (!(post >= 0)) post = 0;
  const double compilation = models_->compilationDuration;
  // The last two arguments are sums of stage times: the first covers segmentation, embedding and
  // clustering, the second adds compilation, audio loading and post-processing. Because of the
  // overlap they can exceed the time that really passed.
  return PipelineTimings::withTotals(
      compilation, prepared.audioLoadingSeconds, segmentation, embedding, clusteringSeconds, post,
      clusteringSeconds + (segmentation + embedding),
      clusteringSeconds + (((compilation + prepared.audioLoadingSeconds) + segmentation) + embedding) + post);
}

}  // namespace corvane
