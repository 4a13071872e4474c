#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/Diarizer/Core/DiarizerTypes.hpp"
#include "Corvane/Diarizer/Offline/Clustering/OfflineClusteringStage.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Corvane/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "Corvane/Diarizer/Offline/Core/SegmentationChunkStream.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// Whole-file speaker diarization. `prepare` runs segmentation and embedding
// extraction on two threads of their own that overlap (chunks flow between them
// through a SegmentationChunkStream); `cluster` turns what they found into timed
// speaker segments; `process` does both. Not safe to load models concurrently with
// any other call on the same manager.
class OfflineDiarizerManager {
 public:
  // (completed chunks, total chunks); called on the segmentation thread.
  using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

  explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

  // Replaces the models without warming them up.
  void initialize(OfflineDiarizerModels models);
  // Loads (downloading what is missing) the models from `directory` (the models
  // root by default) and warms them up; with models present and no
  // `forceRedownload`, nothing. A failed first load that a fresh download may fix
  // purges the repository folder and loads once more; offline mode, cancellation and
  // transient network errors are thrown at once with the cache kept. A failed
  // reload keeps the models the manager had.
  void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                     bool forceRedownload = false);

  // Validates the configuration, loads the models if there are none, and runs the
  // two stages. Throws the configuration's and the loaders' errors, and the first
  // failing stage's error unchanged (segmentation's when it fails; the embedding
  // stage's only after segmentation has finished). Cancelling the calling thread's
  // task cancels both stages.
  PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = {});
  PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progressCallback = {});

  // Clustering, assignment and reconstruction. Throws
  // OfflineDiarizationError::modelNotLoaded without models and noSpeechDetected
  // without embeddings. A failed embeddings export (when the configuration asks for
  // one) is logged; the diarization is returned all the same.
  DiarizationResult cluster(const PreparedDiarization& prepared) const;

  DiarizationResult process(std::vector<float> audio, const ProgressCallback& progressCallback = {});
  DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                            const ProgressCallback& progressCallback = {});
  // Converts the file into a temporary disk-backed source first and deletes it on
  // every path.
  DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progressCallback = {});

  const OfflineDiarizerConfig& config() const { return config_; }
  const std::optional<OfflineDiarizerModels>& models() const { return models_; }

  // Embeddings left without a speaker (-2) are left out rather than labelled with a
  // speaker that does not exist.
  static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                const std::vector<int>& assignments,
                                                                const AppLogger& logger);
  // Writes every embedding with its cluster as one JSON array to `path`, through a
  // temporary file beside it. Throws OfflineDiarizationError::exportFailed for a
  // value JSON cannot hold, a file that cannot be written, and an existing file that
  // is not an earlier export (which is left as it is); no partial file stays behind.
  static void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments,
                               const std::filesystem::path& path, const AppLogger& logger);

 private:
  // What one of `prepare`'s two stages produced on its thread, or its error.
  template <class T>
  struct StageRun {
    T value{};
    double seconds = 0;
    std::exception_ptr error;
  };
  StageRun<SegmentationOutput> runSegmentationStage(const OfflineDiarizerModels& models,
                                                    const AudioSampleSource& audioSource,
                                                    SegmentationChunkStream& stream,
                                                    const ProgressCallback& progressCallback) const;
  StageRun<std::vector<TimedEmbedding>> runEmbeddingStage(const OfflineDiarizerModels& models,
                                                          const AudioSampleSource& audioSource,
                                                          SegmentationChunkStream& stream) const;
  void reconstruct(const PreparedDiarization& prepared, const OfflineClusteringStage::Result& clustering,
                   const PLDATransform& plda, DiarizationResult& result) const;
  PipelineTimings timings(const PreparedDiarization& prepared, double clusteringSeconds, double wholeSeconds) const;
  void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
  void prewarmSegmentationModel(const platform::ml::MLModel& model) const;
  void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
  static void purgeDiarizerRepo(const std::filesystem::path& directory);

  AppLogger logger_;
  OfflineDiarizerConfig config_;
  std::optional<OfflineDiarizerModels> models_;
};

}  // namespace corvane
