#pragma once
// Who spoke when in one whole 16 kHz mono recording. The samples are cut into chunks
// (10 s, no overlap, by default); per chunk the segmentation model finds up to three
// local speakers frame by frame, the embedding model gives one embedding per local
// speaker, the speaker database maps each onto a global speaker ("1", "2", …), and the
// frame activity becomes timed segments labelled with the global ids.
//
//   DiarizerConfig config = DiarizerConfig::default_();
//   config.clusteringThreshold = 0.65f;
//   DiarizerManager diarizer(config);
//   diarizer.initialize(DiarizerModels::download());
//   DiarizationResult result = diarizer.performCompleteDiarization(samples, 16000, 0, onProgress);
//
// Not synchronised: one caller at a time. The speaker database lives as long as the
// manager, so a second call continues its numbering; make a new manager per recording
// for independent results.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Corvane/Diarizer/Clustering/SpeakerManager.hpp"
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Diarizer/Core/DiarizerTypes.hpp"
#include "Corvane/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Corvane/Diarizer/Segmentation/AudioValidation.hpp"
#include "Corvane/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"

namespace corvane {

// The segmentation frame grid of one chunk, in seconds: frame i starts at
// start + step × i and sees `duration` of audio.
struct SlidingWindow {
  static constexpr double frameDuration = 0.0619375;
  static constexpr double frameStep = 0.016875;  // 270 samples at 16 kHz

  double start;
  double duration = frameDuration;
  double step = frameStep;
};

class DiarizerManager {
 public:
  // The only sample rate the models take, and the samples of one segmentation input.
  static constexpr int modelSampleRate = 16000;
  static constexpr int64_t segmentationInputSamples = 160000;

  using ProgressHandler = std::function<void(double fractionDone)>;

  explicit DiarizerManager(DiarizerConfig config);

  const DiarizerConfig& config() const { return config_; }
  bool isAvailable() const { return models_.has_value(); }
  std::shared_ptr<platform::ml::MLModel> segmentationModel() const;

  // Takes the models over (releasing earlier ones) and makes an embedding extractor
  // for them. May be called again to swap models.
  void initialize(DiarizerModels models);
  // Drops the models; the embedding extractor and the speaker database stay.
  void cleanup();

  bool validateEmbedding(const std::vector<float>& embedding) const;
  AudioValidationResult validateAudio(std::span<const float> samples) const;

  // Seeds the speaker database; seeded speakers take part in every later match.
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

  // One embedding of a whole clip of at most 10 s, taken as a single speaker. Throws
  // DiarizerError: notInitialized without models, processingFailed for a longer clip
  // or when the segmentation model does not declare its frame count,
  // embeddingExtractionFailed when nothing comes back.
  std::vector<float> extractSpeakerEmbedding(std::span<const float> samples) const;

  // The timed speaker segments of the recording, chunk after chunk on the caller's
  // thread, each time shifted by `atTime` seconds; the handler hears the fraction done
  // after every chunk and 1.0 at the end. Throws DiarizerError: notInitialized without
  // models; processingFailed, before any chunk, for a sample rate other than 16,000 or
  // a chunk geometry the models cannot run (whole seconds of chunkDuration outside
  // 1 … 10, or of chunkOverlap outside 0 … chunkDuration − 1); any model error ends the
  // call.
  DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = modelSampleRate,
                                               double atTime = 0, const ProgressHandler& progressHandler = {});
  // The same over samples read chunk by chunk from a source (a long recording on
  // disk never has to be in memory whole); errors of the source end the call.
  DiarizationResult performCompleteDiarization(const AudioSampleSource& source, int sampleRate = modelSampleRate,
                                               double atTime = 0, const ProgressHandler& progressHandler = {});

  const SegmentationProcessor segmentationProcessor;
  std::unique_ptr<EmbeddingExtractor> embeddingExtractor;
  SpeakerManager speakerManager;

 private:
  struct ChunkTimings {
    double segmentation = 0;
    double embedding = 0;
    double clustering = 0;
  };
  struct ChunkResult {
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings timings;
  };
  struct Geometry {
    int64_t chunkSize;
    int64_t step;
  };

  Geometry chunkGeometry(int sampleRate) const;
  ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                              const DiarizerModels& models, int64_t chunkSize,
                                              std::vector<float>& chunkBuffer);
  static std::vector<float> calculateSpeakerActivities(const SegmentationProcessor::Segments& segments);
  std::vector<TimedSpeakerSegment> createTimedSegments(const SegmentationProcessor::Segments& segments,
                                                       const SlidingWindow& window,
                                                       const std::vector<std::vector<float>>& embeddings,
                                                       const std::vector<std::string>& speakerIds,
                                                       const std::vector<float>& activities) const;

  AppLogger logger_{"Diarizer"};
  DiarizerConfig config_;
  std::optional<DiarizerModels> models_;
  AudioValidation audioValidation_;
};

}  // namespace corvane
