#include <gtest/gtest.h>

#include <cmath>

#include "Corvane/Diarizer/Offline/Reconstruction/OfflineReconstruction.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"

using namespace corvane;
using vesk::testing::logged;

namespace {

constexpr double frameSeconds = 10.0 / 589;
const std::vector<std::vector<double>> centroids = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Windows of 589 frames at the given offsets, with every frame silent.
SegmentationOutput silentWindows(std::vector<double> offsets) {
  SegmentationOutput output;
  output.numChunks = static_cast<std::int64_t>(offsets.size());
  output.numFrames = 589;
  output.frameDuration = frameSeconds;
  output.chunkOffsets = std::move(offsets);
  output.speakerWeights.assign({output.chunkOffsets.size(), 589, 3});
  return output;
}

void activate(SegmentationOutput& output, std::size_t window, std::size_t slot, int from, int to) {
  for (int f = from; f < to; ++f) output.speakerWeights[window][static_cast<std::size_t>(f)][slot] = 1.0f;
}

struct Span {
  std::string speaker;
  double start;
  double end;
};

void expectSegments(const std::vector<TimedSpeakerSegment>& segments, const std::vector<Span>& expected) {
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].speakerId, expected[i].speaker) << i;
    EXPECT_NEAR(segments[i].startTimeSeconds, expected[i].start, 1e-5) << i;
    EXPECT_NEAR(segments[i].endTimeSeconds, expected[i].end, 1e-5) << i;
  }
}

class OfflineReconstructionTest : public corvane::testing::LogCapturingTest {
 protected:
  OfflineDiarizerConfig config = OfflineDiarizerConfig::default_();
};

TEST_F(OfflineReconstructionTest, ProjectsWindowsOntoOneGridAndLabelsClusters) {
  SegmentationOutput one = silentWindows({0.0});
  activate(one, 0, 0, 10, 100);
  const OfflineReconstruction reconstruction(config);
  const auto segments = reconstruction.buildSegments(one, {{2, -2, -2}}, centroids);
  expectSegments(segments, {{"S3", 10 * frameSeconds, 100 * frameSeconds}});
  EXPECT_EQ(segments[0].qualityScore, 1.0f);
  EXPECT_EQ(segments[0].embedding, (std::vector<float>{0, 0, 1}));

  // Two windows 2 s apart whose local speakers are one cluster. A frame counts a
  // speaker where the windows' mean count rounds to one: where only one of two
  // windows hears speech (a mean of 0.5) it rounds to even, to nobody.
  SegmentationOutput two = silentWindows({0.0, 2.0});
  activate(two, 0, 1, 200, 500);
  activate(two, 1, 2, 0, 400);
  expectSegments(reconstruction.buildSegments(two, {{-2, 0, -2}, {-2, -2, 0}}, centroids),
                 {{"S1", 200 * frameSeconds, 500 * frameSeconds}});
  EXPECT_TRUE(logged("OfflineReconstruction", "Speaker-count histogram 0:407, 1:300"));
}

TEST_F(OfflineReconstructionTest, MergesShortGapsDropsShortSegmentsAndRemovesOverlaps) {
  const OfflineReconstruction reconstruction(config);
  SegmentationOutput output = silentWindows({0.0});
  activate(output, 0, 0, 0, 100);
  activate(output, 0, 0, 104, 200);  // a gap of 4 frames (0.068 s): merged
  activate(output, 0, 0, 207, 300);  // 7 frames (0.119 s): kept apart
  activate(output, 0, 0, 400, 458);  // 58 frames (0.985 s): too short
  expectSegments(reconstruction.buildSegments(output, {{0, -2, -2}}, centroids),
                 {{"S1", 0, 200 * frameSeconds}, {"S1", 207 * frameSeconds, 300 * frameSeconds}});

  // Two speakers at once: the later one starts where the earlier one ends, and is
  // dropped when less than a second of it is left.
  SegmentationOutput overlap = silentWindows({0.0});
  activate(overlap, 0, 0, 0, 200);
  activate(overlap, 0, 1, 150, 400);
  activate(overlap, 0, 2, 190, 230);
  const std::vector<std::vector<int>> map = {{0, 1, 2}};
  expectSegments(reconstruction.buildSegments(overlap, map, centroids),
                 {{"S1", 0, 200 * frameSeconds}, {"S2", 200 * frameSeconds, 400 * frameSeconds}});
  config.postProcessing.exclusiveSegments = false;
  expectSegments(OfflineReconstruction(config).buildSegments(overlap, map, centroids),
                 {{"S1", 0, 200 * frameSeconds}, {"S2", 150 * frameSeconds, 400 * frameSeconds}});
}

TEST_F(OfflineReconstructionTest, ZeroVoteRunsAreReembeddedWhenAskedTo) {
  // Speech without a cluster (map of -2) is a zero-vote run: tie-break cluster 0.
  SegmentationOutput output = silentWindows({0.0});
  activate(output, 0, 0, 0, 100);
  const std::vector<std::vector<int>> map = {{-2, -2, -2}};
  const OfflineReconstruction::SpanEmbedder towardSecond = [](double, double) {
    return std::optional<std::vector<float>>({0.1f, 0.9f, 0.0f});
  };
  expectSegments(OfflineReconstruction(config).buildSegments(output, map, centroids, towardSecond),
                 {{"S1", 0, 100 * frameSeconds}});
  config.zeroVoteReembed.enabled = true;
  expectSegments(OfflineReconstruction(config).buildSegments(output, map, centroids, towardSecond),
                 {{"S2", 0, 100 * frameSeconds}});
  EXPECT_TRUE(
      logged("OfflineReconstruction", "Zero-vote re-embed [0.00s–1.70s]: assigned S2 (cosines [0.110, 0.994, 0.000])"));
  const OfflineReconstruction::SpanEmbedder broken = [](double, double) {
    return std::optional<std::vector<float>>({NAN, 1.0f, 0.0f});
  };
  expectSegments(OfflineReconstruction(config).buildSegments(output, map, centroids, broken),
                 {{"S1", 0, 100 * frameSeconds}});
  EXPECT_TRUE(logged("OfflineReconstruction",
                     "Zero-vote re-embed [0.00s–1.70s]: embedding failed; keeping tie-break assignment"));

  // Runs: one speaker, no votes, at least the minimum length.
  const Matrix<double> sums = Matrix<double>::fromRows({{0, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}});
  EXPECT_EQ(ZeroVoteReembedder::detectRuns({1, 1, 1, 1, 2, 1}, sums, 0.2, 0.4),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}}));
  EXPECT_EQ(ZeroVoteReembedder::detectRuns({1, 1, 1, 1, 1, 1}, sums, 0.2, 0.6),
            (std::vector<std::pair<std::size_t, std::size_t>>{{3, 6}}));
  EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0, 0}, {{1, 0}}));
  EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{0, 0}}));
  EXPECT_EQ(ZeroVoteReembedder::assignment({1, 1}, {{1, 0}, {0, 1}})->clusterIndex, 0);  // the first of equals
}

TEST_F(OfflineReconstructionTest, WindowsInAnyLayoutMeetOnOneGrid) {
  // Every case: slot 0 speaks through each window (whole windows, so every frame's
  // mean count is 1), mapped to cluster 0 unless the map says otherwise.
  struct Case {
    const char* name;
    std::vector<double> offsets;
    std::int64_t chunks;
    std::vector<std::vector<int>> map;
    std::vector<Span> expected;
  };
  const double fd = frameSeconds;
  const std::vector<Case> cases = {
      // A later window that starts first: frames before it stay open until it is in.
      {"out of order", {4.0, 0.0}, 2, {{0, -2, -2}, {0, -2, -2}}, {{"S1", 0, 825 * fd}}},
      // Frames no window reaches end the run; the next window opens another.
      {"gap", {0.0, 30.0}, 2, {{0, -2, -2}, {0, -2, -2}}, {{"S1", 0, 589 * fd}, {"S1", 1767 * fd, 2356 * fd}}},
      // A window without an offset starts at its index times the window length.
      {"no offset", {0.0}, 2, {{0, -2, -2}, {1, -2, -2}}, {{"S1", 0, 589 * fd}, {"S2", 589 * fd, 1178 * fd}}},
      // Windows without a map vote for nobody: from frame 707 on no cluster has a vote.
      {"unmapped tail", {0.0, 2.0, 4.0, 6.0, 8.0}, 5, {{0, -2, -2}, {0, -2, -2}}, {{"S1", 0, 1060 * fd}}},
  };
  const OfflineReconstruction reconstruction(config);
  for (const Case& c : cases) {
    SegmentationOutput output = silentWindows(c.offsets);
    output.numChunks = c.chunks;
    output.speakerWeights.assign({static_cast<std::size_t>(c.chunks), 589, 3});
    for (std::size_t w = 0; w < static_cast<std::size_t>(c.chunks); ++w) activate(output, w, 0, 0, 589);
    SCOPED_TRACE(c.name);
    expectSegments(reconstruction.buildSegments(output, c.map, centroids), c.expected);
  }

  // Re-embedded, the unmapped tail is one run, embedded once, however many windows it
  // spans and though it reaches the last frame a window reaches.
  config.zeroVoteReembed.enabled = true;
  SegmentationOutput tail = silentWindows({0.0, 2.0, 4.0, 6.0, 8.0});
  for (std::size_t w = 0; w < 5; ++w) activate(tail, w, 0, 0, 589);
  int calls = 0;
  const OfflineReconstruction::SpanEmbedder towardSecond = [&](double, double) {
    ++calls;
    return std::optional<std::vector<float>>({0.0f, 1.0f, 0.0f});
  };
  expectSegments(OfflineReconstruction(config).buildSegments(tail, {{0, -2, -2}, {0, -2, -2}}, centroids, towardSecond),
                 {{"S1", 0, 707 * fd}, {"S2", 707 * fd, 1060 * fd}});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(logged("OfflineReconstruction",
                     "Zero-vote re-embed [12.00s–18.00s]: assigned S2 (cosines [0.000, 1.000, 0.000])"));
}

TEST_F(OfflineReconstructionTest, SpeakerDatabaseIsTheMeanEmbeddingPerLabel) {
  const std::vector<TimedSpeakerSegment> segments = {
      {"S1", {1, 2}, 0, 1, 1}, {"S2", {5, 5}, 1, 2, 1}, {"S1", {3, 4}, 2, 3, 1}};
  const auto database = OfflineReconstruction(config).buildSpeakerDatabase(segments);
  EXPECT_EQ(database.at("S1"), (std::vector<float>{2, 3}));
  EXPECT_EQ(database.at("S2"), (std::vector<float>{5, 5}));
  EXPECT_TRUE(OfflineReconstruction(config).buildSegments(SegmentationOutput{}, {}, centroids).empty());
}

}  // namespace
