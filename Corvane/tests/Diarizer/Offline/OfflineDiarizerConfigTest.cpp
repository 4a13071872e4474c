/*
 * Checks the settings of the offline diarizer and two small pieces of counting logic beside them.
 * A configuration is changed, then validated or asked for its window and step length in samples,
 * and the errors are compared word for word. The flat form is converted into the grouped one and
 * read through both. Speaker count limits are resolved against the number of embeddings, and the
 * clusters of a VBx result are counted with and without responsibilities.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Corvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"

using namespace corvane;
using Kind = OfflineDiarizationError::Kind;
using vesk::testing::logged;
using vesk::testing::logLines;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The error validate() throws, or nothing.
std::optional<OfflineDiarizationError> validationError(const OfflineDiarizerConfig& config) {
  try {
    // Errors of another type are not caught here and fail the calling test.
    config.validate();
  } catch (const OfflineDiarizationError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(OfflineDiarizerConfigTest, DefaultsValidateAndDeriveTheWindowGeometry) {
  const OfflineDiarizerConfig config = OfflineDiarizerConfig::default_();
  EXPECT_FALSE(validationError(config));
  // Ten seconds at 16000 Hz give 160000 samples, and a step ratio of 0.2 gives 32000.
  EXPECT_EQ(config.samplesPerWindow(), 160000);
  EXPECT_EQ(config.samplesPerStep(), 32000);
  EXPECT_EQ(config.clustering.threshold, 0.6);
  EXPECT_EQ(config.embedding.skipStrategy.kind, OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::none);
  EXPECT_FALSE(config.zeroVoteReembed.enabled);
  EXPECT_FALSE(config.export_.embeddingsPath);

  OfflineDiarizerConfig tiny;
  // 160000 × 0.000001 = 0.16 would truncate to a step of 0, which never advances, so the step is
  // raised to 1.
  tiny.segmentation.stepRatio = 0.000001;
  EXPECT_EQ(tiny.samplesPerStep(), 1);
  EXPECT_FALSE(validationError(tiny));
}

TEST(OfflineDiarizerConfigTest, ValidationNamesTheFirstBrokenRuleAndItsValue) {
  using Config = OfflineDiarizerConfig;
  struct Case {
    // Applied to a default configuration, so a case breaks just the rule it touches.
    std::function<void(Config&)> change;
    std::optional<Kind> kind;  // nothing: valid
    // Compared in full, including how numbers are printed: 0.0 keeps its decimal, and small values
    // appear as -1e-05.
    std::string message;
  };
  // Limits are tried from both sides. A threshold of 2 passes and 0 does not, as the range is open
  // below. A batch of 33 breaks the limit of 32. NaN has to be refused too, which a check written
  // as "too low or too high" would miss, since both comparisons are false for it.
  const std::vector<Case> cases = {
      {[](Config& c) { c.clustering.threshold = 2; }, {}, ""},
      {[](Config& c) { c.clustering.threshold = 0; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got 0.0"},
      {[](Config& c) { c.clustering.threshold = -0.5; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got -0.5"},
      {[](Config& c) { c.clustering.threshold = notANumber; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got nan"},
      {[](Config& c) { c.clustering.warmStartFb = 0; }, Kind::invalidConfiguration,
       "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
      {[](Config& c) { c.segmentation.stepRatio = 1; }, {}, ""},
      {[](Config& c) { c.segmentation.stepRatio = 0; }, Kind::invalidConfiguration,
       "segmentation.stepRatio must be within (0, 1], got 0.0"},
      {[](Config& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
       "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {[](Config& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize, "embeddingBatchSize must be > 0"},
      {[](Config& c) { c.vbx.convergenceTolerance = 0.00001; }, {}, ""},
      {[](Config& c) { c.zeroVoteReembed.minDurationSeconds = -0.00001; }, Kind::invalidConfiguration,
       "zeroVoteReembed.minDurationSeconds must be >= 0, got -1e-05"},
      {[](Config& c) { c.segmentation.speechOffsetThreshold = 0.5f; }, {}, ""},
      {[](Config& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Kind::invalidConfiguration,
       "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
      {[](Config& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Kind::invalidConfiguration,
       "speechOnsetThreshold must be within [0, 1], got 1.5"},
      // The window and the iteration count both broken: only the first is reported.
      {[](Config& c) {
         // The window rule has to be checked before the iteration rule for this message to win.
         c.segmentation.windowDurationSeconds = -1;
         c.vbx.maxIterations = 0;
       },
       Kind::invalidConfiguration, "segmentation.windowDurationSeconds must be positive, got -1.0"},
      {[](Config& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration, "maxVBxIterations must be > 0, got 0"},
      {[](Config& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration, "sampleRate must be positive"},
      // A window must hold whole samples that the frame arithmetic can count.
      {[](Config& c) { c.segmentation.windowDurationSeconds = 0.00001; }, Kind::invalidConfiguration,
       "segmentation.windowDurationSeconds × sampleRate must give 1 to 2147483647 samples per window, got 0.16"},
      {[](Config& c) { c.segmentation.windowDurationSeconds = 1e300; }, Kind::invalidConfiguration,
       "segmentation.windowDurationSeconds × sampleRate must give 1 to 2147483647 samples per window, got 1.6e+304"},
      {[](Config& c) { c.segmentation.windowDurationSeconds = std::numeric_limits<double>::infinity(); },
       Kind::invalidConfiguration,
       "segmentation.windowDurationSeconds × sampleRate must give 1 to 2147483647 samples per window, got inf"},
      {[](Config& c) { c.segmentation.minDurationOff = -1; }, Kind::invalidConfiguration,
       "segmentation.minDurationOff must be >= 0"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh configuration for each case keeps one change from leaking into the next.
    Config config;
    cases[i].change(config);
    const auto error = validationError(config);
    if (!cases[i].kind) {
      // The message is streamed only when the check fails, and then error holds a value.
      EXPECT_FALSE(error) << "case " << i << ": " << error->what();
      continue;
    }
    // An assertion, not an expectation: the next lines dereference error and must not run without
    // one.
    ASSERT_TRUE(error) << "case " << i;
    EXPECT_EQ(error->kind(), *cases[i].kind) << "case " << i;
    EXPECT_EQ(error->message(), cases[i].message) << "case " << i;
  }
  EXPECT_STREQ(OfflineDiarizationError::invalidBatchSize("x").what(), "Invalid batch size: x");
  EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
  EXPECT_STREQ(OfflineDiarizationError::exportFailed("y").what(), "Failed to export data: y");
}

TEST(OfflineDiarizerConfigTest, WindowArithmeticSaturatesInsteadOfOverflowing) {
  OfflineDiarizerConfig config;
  config.segmentation.windowDurationSeconds = 1e300;
  // 1e300 × 16000 is far beyond a 64-bit integer, and converting such a double is undefined in
  // C++, so the value is capped before the conversion.
  EXPECT_EQ(config.samplesPerWindow(), std::numeric_limits<std::int64_t>::max());
  // The step is taken from the capped window: 0.2 × 2^63 is about 1.8e18 and fits again.
  EXPECT_EQ(config.samplesPerStep(), static_cast<std::int64_t>(0.2 * 9223372036854775807.0));
  config.segmentation.windowDurationSeconds = notANumber;
  // NaN counts as no samples, while the step still keeps its minimum of 1.
  EXPECT_EQ(config.samplesPerWindow(), 0);
  EXPECT_EQ(config.samplesPerStep(), 1);
  config.segmentation.windowDurationSeconds = 10;
  // Here the sample rate causes the overflow: ten times the largest 64-bit integer.
  config.segmentation.sampleRate = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(config.samplesPerWindow(), std::numeric_limits<std::int64_t>::max());
  // Capping keeps the arithmetic defined but does not make the settings valid: the window is far
  // above the 2147483647 samples allowed.
  EXPECT_TRUE(validationError(config));
}

TEST(OfflineDiarizerConfigTest, SpeakerBoundsAndTheFlatForm) {
  const OfflineDiarizerConfig exact = OfflineDiarizerConfig::default_().withSpeakers(3);
  EXPECT_EQ(exact.clustering.numSpeakers, 3);
  // Giving bounds clears the exact count of 3 set before. Otherwise both would stand in the same
  // configuration.
  const OfflineDiarizerConfig bounded = exact.withSpeakers(2, std::nullopt);
  EXPECT_FALSE(bounded.clustering.numSpeakers);
  EXPECT_FALSE(bounded.clustering.maxSpeakers);
  EXPECT_EQ(bounded.clustering.minSpeakers, 2);

  // Designated initialisers must follow the declaration order of the fields, so a field moved in
  // Flat has to move here too. Most values are chosen to be distinctive, so that one landing in
  // the wrong group is noticed.
  OfflineDiarizerConfig::Flat flat{
      .clusteringThreshold = 0.7,
      .Fa = 0.1,
      .Fb = 0.9,
      .windowDuration = 5,
      .sampleRate = 8000,
      .segmentationStepRatio = 0.5,
      .embeddingBatchSize = 4,
      .embeddingExcludeOverlap = false,
      .embeddingSkipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f),
      .minSegmentDuration = 0.5,
      .minGapDuration = 0.2,
      .exclusiveSegments = false,
      .speechOnsetThreshold = 0.6f,
      .speechOffsetThreshold = 0.4f,
      .segmentationMinDurationOn = 0.1,
      .segmentationMinDurationOff = 0.2,
      .maxVBxIterations = 7,
      .convergenceTolerance = 0.01,
      .embeddingExportPath = "out.json"};
  OfflineDiarizerConfig config = OfflineDiarizerConfig::fromFlat(flat);
  EXPECT_EQ(config.clustering.warmStartFb, 0.9);
  EXPECT_EQ(config.segmentation.sampleRate, 8000);
  // 5 s × 8000 Hz: both values have to arrive for this product.
  EXPECT_EQ(config.samplesPerWindow(), 40000);
  EXPECT_EQ(config.embedding.skipStrategy.threshold, 0.9f);
  EXPECT_EQ(config.vbx.maxIterations, 7);
  EXPECT_EQ(config.export_.embeddingsPath, "out.json");
  // This setting and the next are not named in the initialiser above.
  EXPECT_TRUE(config.clustering.constrainedAssignment);
  EXPECT_FALSE(config.zeroVoteReembed.enabled);
  // The flat accessors alias the groups.
  config.minGapDuration() = 0.3;
  // The write went through the accessor and is read from the group, which works only if the
  // accessor returns a reference.
  EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.3);
  EXPECT_EQ(config.embeddingExportPath(), "out.json");
}

class SpeakerCountConstraintsTest : public corvane::testing::LogCapturingTest {};

TEST_F(SpeakerCountConstraintsTest, ResolvesClampsAndWarnsOnContradictions) {
  using C = SpeakerCountConstraints;
  struct Case {
    std::int64_t embeddings;
    // An empty value means that the caller set no such limit.
    std::optional<std::int64_t> num, min, max;
    // In the order exact count, minimum, maximum.
    C expected;
  };
  // Ten embeddings cannot hold 12 speakers, so 12 becomes 10, and a request for 0 becomes 1. A
  // minimum alone gets the embedding count as its maximum. An exact 4 overrides the range 1 to 9.
  // A minimum of 6 above a maximum of 3 drops to 3, and equal bounds then fix the exact count.
  // Zero embeddings still resolve to one speaker.
  const std::vector<Case> cases = {
      {10, 12, {}, {}, {10, 10, 10}}, {10, 0, {}, {}, {1, 1, 1}}, {10, {}, 2, {}, {{}, 2, 10}},
      {0, {}, {}, {}, {1, 1, 1}},     {10, 4, 1, 9, {4, 4, 4}},   {10, {}, 6, 3, {3, 3, 3}},
      {10, {}, {}, 1, {1, 1, 1}},     {1, {}, {}, {}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(C::resolve(c.embeddings, c.num, c.min, c.max), c.expected) << c.embeddings;
  }
  // Read after the whole table has run, so the count of 1 below also shows that no other case
  // logged that warning.
  const auto warnings = logLines("SpeakerCountConstraints");
  EXPECT_EQ(
      std::count(warnings.begin(), warnings.end(), "minSpeakers (6) > maxSpeakers (3); clamping minSpeakers to 3"), 1);
  EXPECT_TRUE(logged("SpeakerCountConstraints", "Resolved constraints: numSpeakers=nil, min=2, max=10"));
}

TEST(VBxOutputTest, CountsActiveAndAssignedClusters) {
  VBxOutput output;
  output.numClusters = 4;
  // Without pi there is nothing to judge activity by, so numClusters is returned.
  EXPECT_EQ(output.activeClusterCount(), 4);
  output.pi = {0.5, 0.0000001, 0.3, notANumber};
  // 0.5 and 0.3 count. The tiny weight 0.0000001 and the NaN do not.
  EXPECT_EQ(output.activeClusterCount(), 2);
  EXPECT_EQ(output.assignedClusterCount(), 2);  // no gamma: the active count
  output.gamma = {{}, {}};
  // Rows without entries assign nothing, and the result is again the active count.
  EXPECT_EQ(output.assignedClusterCount(), 2);
  output.gamma = {{0.6, 0.4}, {0.5, 0.5}, {0.1, 0.9}};
  // The rows peak at cluster 0, at a tie, and at cluster 1. Whichever side the tie takes, two
  // distinct clusters are assigned.
  EXPECT_EQ(output.assignedClusterCount(), 2);
  output.gamma = {{0.1, notANumber, 0.2}};
  // One row can assign one cluster, and the NaN in its middle must not upset the search for the
  // largest value.
  EXPECT_EQ(output.assignedClusterCount(), 1);
}

}  // namespace
