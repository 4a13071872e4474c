/*
 * Pins down the diarizer's plain value types: default settings, totals derived from stage times,
 * JSON conversion, segment identity and error texts. The JSON tests encode a value, alter one key
 * and decode again, which shows both what is read back and which exception a damaged document
 * raises.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Corvane/Diarizer/Core/DiarizerTypes.hpp"

using namespace corvane;

namespace {

TEST(DiarizerConfig, DefaultsAreThePreset) {
  const DiarizerConfig config;
  EXPECT_EQ(config, DiarizerConfig::default_());
  EXPECT_EQ(config.clusteringThreshold, 0.7f);
  EXPECT_EQ(config.minSpeechDuration, 1.0f);
  EXPECT_EQ(config.minEmbeddingUpdateDuration, 2.0f);
  EXPECT_EQ(config.minSilenceGap, 0.5f);
  EXPECT_EQ(config.numClusters, -1);
  EXPECT_EQ(config.minActiveFramesCount, 10.0f);
  EXPECT_FALSE(config.debugMode);
  EXPECT_EQ(config.chunkDuration, 10.0f);
  EXPECT_EQ(config.chunkOverlap, 0.0f);
  // Stored as given, unusable values included.
  const DiarizerConfig odd{.clusteringThreshold = -1, .chunkDuration = 0};
  EXPECT_EQ(odd.chunkDuration, 0.0f);
  // Fields not named in the initializer keep their defaults, even beside unusable ones.
  EXPECT_EQ(odd.minSpeechDuration, 1.0f);
}

TEST(PipelineTimings, TotalsPercentagesAndBottleneck) {
  // Six different values make a swapped stage visible. The processing total is 1+2+3+4+5+6 = 21,
  // so the second stage's share is 200/21, about 9.5 percent.
  const PipelineTimings timings(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(timings.totalInferenceSeconds, 12);
  EXPECT_EQ(timings.totalProcessingSeconds, 21);
  double sum = 0;
  for (const auto& [stage, percent] : timings.stagePercentages()) sum += percent;
  EXPECT_NEAR(sum, 100, 1e-9);
  EXPECT_NEAR(timings.stagePercentages().at("Audio Loading"), 200.0 / 21, 1e-9);
  EXPECT_EQ(timings.stagePercentages().size(), 6u);
  EXPECT_EQ(timings.bottleneckStage(), "Post Processing");

  const PipelineTimings zero(0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(zero.stagePercentages().empty());
  // On a tie the earlier stage wins: the first of six zeros here, and the third argument over the
  // equal fourth one below.
  EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
  EXPECT_EQ(PipelineTimings(1, 0, 5, 5, 2, 0).bottleneckStage(), "Segmentation");
  // The total here is -2: a negative sum gives no percentages, just as zero does.
  EXPECT_TRUE(PipelineTimings(-3, 1, 0, 0, 0, 0).stagePercentages().empty());
}

TEST(PipelineTimings, JsonKeepsTheStoredTotals) {
  const nlohmann::json json = PipelineTimings(1, 2, 3, 4, 5, 6).toJson();
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys.size(), 8u);
  nlohmann::json edited = json;
  // 99 contradicts the stages' sum of 21 on purpose: decoding has to keep the stored total instead
  // of adding up again.
  edited["totalProcessingSeconds"] = 99;
  const PipelineTimings decoded = PipelineTimings::fromJson(edited);
  EXPECT_EQ(decoded.totalProcessingSeconds, 99);
  EXPECT_EQ(decoded.totalInferenceSeconds, 12);
  EXPECT_EQ(decoded.postProcessingSeconds, 6);

  edited.erase("audioLoadingSeconds");
  EXPECT_THROW(PipelineTimings::fromJson(edited), nlohmann::json::out_of_range);
  // Start again from the intact document, or the key erased above could raise its own exception
  // first.
  edited = json;
  edited["segmentationSeconds"] = "3";
  EXPECT_THROW(PipelineTimings::fromJson(edited), nlohmann::json::type_error);
}

TEST(ChunkEmbedding, JsonRoundTrip) {
  // The fractions are all exact in binary, so equality can be tested without a tolerance after the
  // trip through text.
  const ChunkEmbedding original{"S2", 4, 1, 12.5, 20.25, {0.5f, -1}, {0.125, 3}};
  const ChunkEmbedding decoded = ChunkEmbedding::fromJson(nlohmann::json::parse(original.toJson().dump()));
  EXPECT_EQ(decoded.speakerId, "S2");
  EXPECT_EQ(decoded.chunkIndex, 4);
  EXPECT_EQ(decoded.speakerIndex, 1);
  EXPECT_EQ(decoded.startTimeSeconds, 12.5);
  EXPECT_EQ(decoded.endTimeSeconds, 20.25);
  EXPECT_EQ(decoded.embedding256, original.embedding256);
  EXPECT_EQ(decoded.rho128, original.rho128);

  nlohmann::json wrong = original.toJson();
  // The JSON library by itself would convert 1.5 to the integer 1, so the exception depends on an
  // explicit type check in fromJson.
  wrong["chunkIndex"] = 1.5;
  EXPECT_THROW(ChunkEmbedding::fromJson(wrong), nlohmann::json::type_error);
  wrong = original.toJson();
  wrong.erase("rho128");
  EXPECT_THROW(ChunkEmbedding::fromJson(wrong), nlohmann::json::out_of_range);
}

TEST(TimedSpeakerSegment, IdentityAndDuration) {
  // Equal contents do not make equal segments: each one gets its own 36-character id. The end lies
  // before the start, and the duration stays 2.5 - 3.0 = -0.5 instead of being clamped to zero.
  const TimedSpeakerSegment a("1", {1, 2}, 3.0f, 2.5f, 0.5f), b("1", {1, 2}, 3.0f, 2.5f, 0.5f);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, a);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_FLOAT_EQ(a.durationSeconds(), -0.5f);
}

TEST(DiarizerError, DescriptionsAreFixed) {
  EXPECT_STREQ(DiarizerError::processingFailed("boom").what(), "Processing failed: boom");
  EXPECT_STREQ(DiarizerError::notInitialized().what(), "Diarization system not initialized. Call initialize() first.");
  EXPECT_STREQ(DiarizerError::memoryAllocationFailed().what(), "Failed to allocate ANE-aligned memory.");
}

}  // namespace
