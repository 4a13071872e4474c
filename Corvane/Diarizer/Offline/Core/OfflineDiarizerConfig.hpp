#pragma once
// The one configuration record of the offline diarizer: seven groups with their
// presets, the derived sample counts, flat accessors for callers that use a flat
// configuration, and `validate()`, which the manager runs before every diarization.
// The stages read a validated copy and never change it.
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

struct OfflineDiarizerConfig {
  // Windowing and segmentation.
  struct Segmentation {
    double windowDurationSeconds = 10.0;
    std::int64_t sampleRate = 16000;
    double minDurationOn = 0.0;   // shortest speech kept, seconds
    double minDurationOff = 0.0;  // shortest pause kept, seconds
    double stepRatio = 0.2;       // hop between window starts, as a fraction of the window
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;

    static Segmentation community() { return {}; }
  };

  // Whether a local speaker whose mask hardly changed since an earlier window of the
  // same batch may reuse that window's embedding.
  struct EmbeddingSkipStrategy {
    enum class Kind { maskSimilarity, none };
    Kind kind = Kind::none;
    float threshold = 0;  // minimum mask similarity, for `maskSimilarity`

    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    static EmbeddingSkipStrategy none() { return {}; }
  };

  struct Embedding {
    std::int64_t batchSize = 32;  // at most 32, the PLDA batch limit
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    EmbeddingSkipStrategy skipStrategy{};

    static Embedding community() { return {}; }
  };

  struct Clustering {
    double threshold = 0.6;  // agglomerative distance threshold, within (0, 2]
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    std::optional<std::int64_t> minSpeakers{};
    std::optional<std::int64_t> maxSpeakers{};
    std::optional<std::int64_t> numSpeakers{};
    bool constrainedAssignment = true;

    static Clustering community() { return {}; }
  };

  struct VBx {
    std::int64_t maxIterations = 20;
    double convergenceTolerance = 0.0001;

    static VBx community() { return {}; }
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0.1;
    bool exclusiveSegments = true;

    static PostProcessing community() { return {}; }
  };

  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0.4;

    static ZeroVoteReembed disabled() { return {}; }
  };

  struct Export {
    std::optional<std::string> embeddingsPath{};

    static Export none() { return {}; }
  };

  Segmentation segmentation{};
  Embedding embedding{};
  Clustering clustering{};
  VBx vbx{};
  PostProcessing postProcessing{};
  ZeroVoteReembed zeroVoteReembed{};
  Export export_{};
  bool exposeChunkEmbeddings = false;

  static OfflineDiarizerConfig default_() { return {}; }

  // The fields of the flat initialiser, each going to the nested field of the same
  // name as the flat accessors below; the fields it leaves out take their defaults.
  struct Flat {
    double clusteringThreshold;
    double Fa;
    double Fb;
    double windowDuration;
    std::int64_t sampleRate;
    double segmentationStepRatio;
    std::int64_t embeddingBatchSize;
    bool embeddingExcludeOverlap;
    EmbeddingSkipStrategy embeddingSkipStrategy;
    double minSegmentDuration;
    double minGapDuration;
    bool exclusiveSegments;
    float speechOnsetThreshold;
    float speechOffsetThreshold;
    double segmentationMinDurationOn;
    double segmentationMinDurationOff;
    std::int64_t maxVBxIterations;
    double convergenceTolerance;
    std::optional<std::string> embeddingExportPath;
  };
  static OfflineDiarizerConfig fromFlat(const Flat& flat);

  // Samples in one analysis window: windowDurationSeconds × sampleRate, truncated
  // toward zero (160000 with the presets). Values beyond the 64-bit range saturate
  // and a NaN gives 0; validate() refuses windows outside 1 ... 2^31 − 1 samples.
  std::int64_t samplesPerWindow() const;
  // stepRatio × samplesPerWindow, truncated, and at least 1 (32000 with the presets).
  std::int64_t samplesPerStep() const;

  // A copy with the bounds set and no exact count.
  OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
  // A copy with the exact count set and no bounds.
  OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

  // Throws OfflineDiarizationError for the first rule broken, with a message that
  // names the field and the value.
  void validate() const;

  // Flat accessors aliasing the nested fields.
  double& clusteringThreshold() { return clustering.threshold; }
  double clusteringThreshold() const { return clustering.threshold; }
  double& Fa() { return clustering.warmStartFa; }
  double Fa() const { return clustering.warmStartFa; }
  double& Fb() { return clustering.warmStartFb; }
  double Fb() const { return clustering.warmStartFb; }
  double& windowDuration() { return segmentation.windowDurationSeconds; }
  double windowDuration() const { return segmentation.windowDurationSeconds; }
  std::int64_t& sampleRate() { return segmentation.sampleRate; }
  std::int64_t sampleRate() const { return segmentation.sampleRate; }
  double& segmentationStepRatio() { return segmentation.stepRatio; }
  double segmentationStepRatio() const { return segmentation.stepRatio; }
  double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
  double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
  double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
  double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
  float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
  float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
  float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
  float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
  std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
  std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
  bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
  bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
  EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
  EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
  double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
  double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
  std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
  std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
  double& convergenceTolerance() { return vbx.convergenceTolerance; }
  double convergenceTolerance() const { return vbx.convergenceTolerance; }
  double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
  double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
  bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
  bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
  std::optional<std::string>& embeddingExportPath() { return export_.embeddingsPath; }
  const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }
};

}  // namespace corvane
