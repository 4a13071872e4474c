#pragma once
// The plain records around the diarizers: the chunked diarizer's configuration, the
// result with its timed speaker segments, per-chunk embeddings and stage timings, and
// the model-path pair. The error type is in DiarizerError.hpp and the audio-check
// result in Segmentation/AudioValidation.hpp. None of these records validates itself.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Diarizer/Core/DiarizerError.hpp"
#include "Corvane/Diarizer/Segmentation/AudioValidation.hpp"

namespace corvane {

// Settings of the chunked diarizer. Values are stored as given; the diarizer refuses
// the geometries it cannot run when a diarization starts.
struct DiarizerConfig {
  float clusteringThreshold = 0.7f;         // speaker matching scale: × 1.2 to assign, × 0.8 to update
  float minSpeechDuration = 1.0f;           // seconds to found a speaker; shortest segment
  float minEmbeddingUpdateDuration = 2.0f;  // carried to the speaker database only
  float minSilenceGap = 0.5f;               // carried only
  std::int64_t numClusters = -1;            // carried only
  float minActiveFramesCount = 10.0f;       // activity floor of a local speaker in a chunk
  bool debugMode = false;                   // the result also carries the speaker database and timings
  float chunkDuration = 10.0f;              // seconds, to the nearest whole second
  float chunkOverlap = 0.0f;                // seconds, to the nearest whole second

  static DiarizerConfig default_() { return {}; }
  bool operator==(const DiarizerConfig&) const = default;
};

// One timed stretch of one speaker. A segment is identified by its `id`, a fresh
// random UUID (upper-case text) made at construction.
struct TimedSpeakerSegment {
  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds, float endTimeSeconds,
                      float qualityScore);

  std::string id;
  std::string speakerId;
  std::vector<float> embedding;
  float startTimeSeconds;
  float endTimeSeconds;
  float qualityScore;

  // End minus start, negative when the end lies before the start.
  float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
  bool operator==(const TimedSpeakerSegment& other) const { return id == other.id; }
};

// One embedding of one local speaker of one analysis window (offline diarization).
struct ChunkEmbedding {
  std::string speakerId;
  std::int64_t chunkIndex;
  std::int64_t speakerIndex;
  double startTimeSeconds;
  double endTimeSeconds;
  std::vector<float> embedding256;
  std::vector<double> rho128;

  // Keys are the field names; decoding needs all of them and throws the JSON
  // reader's error for a missing key or a value of the wrong kind.
  nlohmann::json toJson() const;
  static ChunkEmbedding fromJson(const nlohmann::json& json);
};

// Stage durations in seconds with two totals.
struct PipelineTimings {
  // The six stages; the totals are computed from them.
  PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                  double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);
  // All eight values as given, for producers that sum their totals in their own order.
  static PipelineTimings withTotals(double modelCompilationSeconds, double audioLoadingSeconds,
                                    double segmentationSeconds, double embeddingExtractionSeconds,
                                    double speakerClusteringSeconds, double postProcessingSeconds,
                                    double totalInferenceSeconds, double totalProcessingSeconds);

  double modelCompilationSeconds;
  double audioLoadingSeconds;
  double segmentationSeconds;
  double embeddingExtractionSeconds;
  double speakerClusteringSeconds;
  double postProcessingSeconds;
  double totalInferenceSeconds;   // segmentation + embedding + clustering
  double totalProcessingSeconds;  // all six stages

  // Each stage's share of the total in percent; empty unless the total is positive.
  std::map<std::string, double> stagePercentages() const;
  // The stage with the most seconds; ties go to the earlier stage.
  std::string bottleneckStage() const;

  // The eight fields by name; decoding keeps the stored totals.
  nlohmann::json toJson() const;
  static PipelineTimings fromJson(const nlohmann::json& json);
};

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;  // in the producer's order
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;
};

struct ModelPaths {
  std::filesystem::path segmentationPath;
  std::filesystem::path embeddingPath;
};

}  // namespace corvane
