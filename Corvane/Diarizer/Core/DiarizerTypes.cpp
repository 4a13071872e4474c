/*
 * Builds the diarizers' result records, derives figures from the stage timings and converts chunk
 * embeddings and timings to and from JSON. The timing totals are summed once at construction and
 * then stored as ordinary fields, which the percentages and the JSON read back without summing
 * again. A single ordered table of stage names and seconds feeds both the percentages and the
 * bottleneck, so the two agree on names.
 */
#include "Corvane/Diarizer/Core/DiarizerTypes.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "Corvane/Shared/JsonFields.hpp"
#include "platform/system/Uuid.hpp"

namespace corvane {
namespace {

using JsonFields::required;

// The stages in their fixed order, which breaks ties in bottleneckStage.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& timings) {
  // These names are output: they become the keys of stagePercentages and the result of
  // bottleneckStage, so renaming one changes both. The totals stay out, since a total would
  // otherwise compete as the slowest stage.
  return {{{"Model Compilation", timings.modelCompilationSeconds},
           {"Audio Loading", timings.audioLoadingSeconds},
           {"Segmentation", timings.segmentationSeconds},
           {"Embedding Extraction", timings.embeddingExtractionSeconds},
           {"Speaker Clustering", timings.speakerClusteringSeconds},
           {"Post Processing", timings.postProcessingSeconds}}};
}

}  // namespace

// The id is made anew on each construction, and equality compares nothing else. Two segments built
// from identical arguments are therefore unequal, while a copy stays equal to its source even
// after its times are edited.
TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(platform::system::makeUuidString()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

// A non-finite number is kept in the returned value, but the library writes it as null when
// dumping to text, and fromJson then finds no number there.
nlohmann::json ChunkEmbedding::toJson() const {
  nlohmann::json json = nlohmann::json::object();
  json["speakerId"] = speakerId;
  json["chunkIndex"] = chunkIndex;
  json["speakerIndex"] = speakerIndex;
  json["startTimeSeconds"] = startTimeSeconds;
  json["endTimeSeconds"] = endTimeSeconds;
  json["embedding256"] = embedding256;
  json["rho128"] = rho128;
  return json;
}

// The values fill the struct by position, so their order must follow the member declarations.
// Swapping chunkIndex with speakerIndex, or the two times, would still compile. Braces evaluate
// left to right, so the first bad key in this order is the one reported.
ChunkEmbedding ChunkEmbedding::fromJson(const nlohmann::json& json) {
  return {required<std::string>(json, "speakerId"),     required<std::int64_t>(json, "chunkIndex"),
          required<std::int64_t>(json, "speakerIndex"), required<double>(json, "startTimeSeconds"),
          required<double>(json, "endTimeSeconds"),     required<std::vector<float>>(json, "embedding256"),
          required<std::vector<double>>(json, "rho128")};
}

// Stages of 2, 1, 3, 4, 1 and 1 seconds give 3 + 4 + 1 = 8 for inference and 12 for processing.
// Assigning to a stage field later leaves both totals as they were.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                             embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

PipelineTimings PipelineTimings::withTotals(double modelCompilationSeconds, double audioLoadingSeconds,
                                            double segmentationSeconds, double embeddingExtractionSeconds,
                                            double speakerClusteringSeconds, double postProcessingSeconds,
                                            double totalInferenceSeconds, double totalProcessingSeconds) {
  PipelineTimings timings(modelCompilationSeconds, audioLoadingSeconds, segmentationSeconds, embeddingExtractionSeconds,
                          speakerClusteringSeconds, postProcessingSeconds);
  // Replaces the sums the constructor has just made. Floating-point sums depend on the order of
  // addition, so a producer's own total may differ from them in the last digits.
  timings.totalInferenceSeconds = totalInferenceSeconds;
  timings.totalProcessingSeconds = totalProcessingSeconds;
  return timings;
}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> percentages;
  // The negated comparison also catches a NaN total, which `<= 0` would let through to the
  // division.
  if (!(totalProcessingSeconds > 0)) return percentages;
  // With 3 seconds of segmentation in a total of 12, the share is 25. The shares add up to 100
  // only if the stored total matches the stages, which withTotals does not enforce.
  for (const auto& [name, seconds] : stages(*this)) percentages[name] = seconds / totalProcessingSeconds * 100;
  return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
  const auto all = stages(*this);
  std::pair<const char*, double> slowest = all.front();
  for (const auto& stage : all) {
    // The strict comparison keeps the earlier stage on a tie: with 3 seconds each for segmentation
    // and embedding as the longest, "Segmentation" is returned. If all stages are 0, the first
    // one, "Model Compilation", remains.
    if (stage.second > slowest.second) slowest = stage;
  }
  return slowest.first;
}

nlohmann::json PipelineTimings::toJson() const {
  nlohmann::json json = nlohmann::json::object();
  json["modelCompilationSeconds"] = modelCompilationSeconds;
  json["audioLoadingSeconds"] = audioLoadingSeconds;
  json["segmentationSeconds"] = segmentationSeconds;
  json["embeddingExtractionSeconds"] = embeddingExtractionSeconds;
  json["speakerClusteringSeconds"] = speakerClusteringSeconds;
  json["postProcessingSeconds"] = postProcessingSeconds;
  json["totalInferenceSeconds"] = totalInferenceSeconds;
  json["totalProcessingSeconds"] = totalProcessingSeconds;
  return json;
}

PipelineTimings PipelineTimings::fromJson(const nlohmann::json& json) {
  // Uses withTotals because the plain constructor would replace the stored totals with fresh sums.
  // All eight arguments are doubles matched by position, so a swapped pair would go unnoticed by
  // the compiler.
  return withTotals(required<double>(json, "modelCompilationSeconds"), required<double>(json, "audioLoadingSeconds"),
                    required<double>(json, "segmentationSeconds"), required<double>(json, "embeddingExtractionSeconds"),
                    required<double>(json, "speakerClusteringSeconds"), required<double>(json, "postProcessingSeconds"),
                    required<double>(json, "totalInferenceSeconds"), required<double>(json, "totalProcessingSeconds"));
}

}  // namespace corvane
