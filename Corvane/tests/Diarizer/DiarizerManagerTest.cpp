#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "Corvane/Diarizer/Core/DiarizerManager.hpp"
#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace standins = corvane::standin::diarizer;
using standins::Turn;

namespace {

constexpr double step = 0.016875;
constexpr double chunkEnd = 589 * step;  // 9.939375: the frames of a chunk end here

using Spans = std::vector<std::pair<double, double>>;

// Each speaker's segments in time order.
std::map<std::string, Spans> spansBySpeaker(const DiarizationResult& result) {
  std::map<std::string, Spans> spans;
  for (const TimedSpeakerSegment& segment : result.segments) {
    spans[segment.speakerId].emplace_back(segment.startTimeSeconds, segment.endTimeSeconds);
  }
  for (auto& [speaker, list] : spans) std::sort(list.begin(), list.end());
  return spans;
}

// Segment edges lie on the frame grid: at most one frame after the turn's edge.
void expectSpans(const std::map<std::string, Spans>& actual, const std::map<std::string, Spans>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [speaker, spans] : expected) {
    ASSERT_TRUE(actual.contains(speaker)) << speaker;
    const Spans& found = actual.at(speaker);
    ASSERT_EQ(found.size(), spans.size()) << "speaker " << speaker;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_GE(found[i].first, spans[i].first - 1e-4) << "speaker " << speaker << " segment " << i;
      EXPECT_LE(found[i].first, spans[i].first + step + 1e-4) << "speaker " << speaker << " segment " << i;
      EXPECT_GE(found[i].second, spans[i].second - 1e-4) << "speaker " << speaker << " segment " << i;
      EXPECT_LE(found[i].second, spans[i].second + step + 1e-4) << "speaker " << speaker << " segment " << i;
    }
  }
}

// Frames f with first ≤ f < first + count of chunk 0 hold the voice.
Turn framesOf(int voice, int first, int count) { return {voice, (first - 0.5) * step, (first + count - 0.5) * step}; }

class DiarizerManagerTest : public ::testing::Test {
 protected:
  DiarizerManager initialized(DiarizerConfig config = meetingConfig()) {
    DiarizerManager manager(config);
    manager.initialize(standins::loadModels(dir.path()));
    return manager;
  }
  static DiarizerConfig meetingConfig() {
    DiarizerConfig config = DiarizerConfig::default_();
    config.clusteringThreshold = 0.65f;
    return config;
  }
  vesk::testing::TempDir dir;
};

// Three voices in 35 s: two overlaps, silences, a voice that runs across a chunk
// boundary and voices that come back in later chunks, where the stand-in gives them
// other local speaker slots.
const std::vector<Turn> meeting = {
    {1, 0.5, 4.0}, {2, 3.5, 8.0}, {3, 8.5, 13.0}, {2, 15.0, 18.0}, {1, 21.0, 25.0}, {3, 24.0, 28.0}, {2, 30.5, 33.5},
};
const std::map<std::string, Spans> meetingSpans = {
    {"1", {{0.5, 4.0}, {21.0, 25.0}}},
    {"2", {{3.5, 8.0}, {15.0, 18.0}, {30.5, 33.5}}},
    {"3", {{8.5, chunkEnd}, {10.0, 13.0}, {24.0, 28.0}}},
};

TEST_F(DiarizerManagerTest, AMeetingDiarizesIntoItsTurnsWithStableSpeakers) {
  DiarizerManager manager = initialized();
  std::vector<double> progress;
  const DiarizationResult result = manager.performCompleteDiarization(
      standins::recording(35, meeting), 16000, 0, [&](double fraction) { progress.push_back(fraction); });
  expectSpans(spansBySpeaker(result), meetingSpans);
  EXPECT_EQ(progress, (std::vector<double>{10.0 / 35, 20.0 / 35, 30.0 / 35, 1.0, 1.0}));
  for (const TimedSpeakerSegment& segment : result.segments) {
    EXPECT_GE(segment.qualityScore, 0.0f);
    EXPECT_LE(segment.qualityScore, 1.0f);
    EXPECT_EQ(segment.embedding.size(), 256u);
  }
  // Chunk order, each chunk sorted by start.
  for (std::size_t i = 1; i < result.segments.size(); ++i) {
    EXPECT_LE(result.segments[i - 1].startTimeSeconds, result.segments[i].startTimeSeconds);
  }
  EXPECT_FALSE(result.timings);
  EXPECT_FALSE(result.speakerDatabase);
  EXPECT_FALSE(result.chunkEmbeddings);
  EXPECT_EQ(manager.speakerManager.speakerIds(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FLOAT_EQ(manager.speakerManager.speakerThreshold, 0.78f);
  EXPECT_FLOAT_EQ(manager.speakerManager.embeddingThreshold, 0.52f);

  // The same recording later in a longer one: every time moves by the offset.
  DiarizerManager shifted = initialized();
  const auto later = shifted.performCompleteDiarization(standins::recording(35, meeting), 16000, 100);
  ASSERT_EQ(later.segments.size(), result.segments.size());
  for (std::size_t i = 0; i < later.segments.size(); ++i) {
    EXPECT_NEAR(later.segments[i].startTimeSeconds, result.segments[i].startTimeSeconds + 100, 1e-4);
    EXPECT_NEAR(later.segments[i].endTimeSeconds, result.segments[i].endTimeSeconds + 100, 1e-4);
    EXPECT_EQ(later.segments[i].speakerId, result.segments[i].speakerId);
  }
}

// What meeting processing does: models from the cache through the public download,
// the default configuration at threshold 0.65, a new manager per recording.
TEST_F(DiarizerManagerTest, MeetingProcessingGetsItsSegmentsThroughTheCachedModels) {
  const char* savedHome = std::getenv("HOME");
  const std::string saved = savedHome ? savedHome : "";
  setenv("HOME", dir.path().c_str(), 1);
  ModelHub::setOfflineMode(true);  // everything must come from the cache
  standins::writeModels(DiarizerModels::defaultModelsDirectory());

  const DiarizerModels models = DiarizerModels::download();
  DiarizerManager manager(meetingConfig());
  manager.initialize(models);
  const auto result = manager.performCompleteDiarization(standins::recording(35, meeting), 16000, 0, [](double) {});
  expectSpans(spansBySpeaker(result), meetingSpans);

  ModelHub::setOfflineMode(false);
  setenv("HOME", saved.c_str(), 1);
}

TEST_F(DiarizerManagerTest, ChunksOfAShortRecording) {
  DiarizerManager manager = initialized();
  std::vector<double> progress;
  const auto record = [&](double fraction) { progress.push_back(fraction); };
  EXPECT_TRUE(manager.performCompleteDiarization({}, 16000, 0, record).segments.empty());
  EXPECT_EQ(progress, (std::vector<double>{1.0}));

  // 25 s: chunks at 0, 10 and 20 s; the last holds 5 s of audio padded with silence.
  progress.clear();
  const auto result =
      manager.performCompleteDiarization(standins::recording(25, {{1, 2, 6}, {2, 21, 25}}), 16000, 0, record);
  EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
  expectSpans(spansBySpeaker(result), {{"1", {{2, 6}}}, {"2", {{21, 25}}}});
}

TEST_F(DiarizerManagerTest, ActivityFloorOverlapAndShortRuns) {
  DiarizerConfig config = meetingConfig();
  config.minSpeechDuration = 0.1f;
  // Exactly ten frames is not above the floor of ten; eleven is.
  for (const auto& [frames, segments] : {std::pair{10, 0u}, std::pair{11, 1u}}) {
    DiarizerManager manager = initialized(config);
    const auto result = manager.performCompleteDiarization(standins::recording(10, {framesOf(1, 100, frames)}));
    EXPECT_EQ(result.segments.size(), segments) << frames << " frames";
    EXPECT_EQ(manager.speakerManager.speakerCount(), segments) << frames << " frames";
  }

  // Voice 2 speaks only over voice 1: its mask is empty, its embedding all zeros, so it
  // gets no speaker; voice 1's run goes on through the overlapped frames.
  DiarizerManager overlapped = initialized();
  const auto result = overlapped.performCompleteDiarization(standins::recording(10, {{1, 1, 5}, {2, 2, 3.5}}));
  expectSpans(spansBySpeaker(result), {{"1", {{1, 5}}}});

  // A run of 50 frames (0.84 s) is too short for a segment, although the voice has a
  // speaker from its longer run.
  DiarizerManager shortRun = initialized();
  const auto runs = shortRun.performCompleteDiarization(standins::recording(10, {{1, 1, 3}, framesOf(1, 300, 50)}));
  expectSpans(spansBySpeaker(runs), {{"1", {{1, 3}}}});
}

TEST_F(DiarizerManagerTest, QualityScoresWeighTheSpeakersActivityInTheChunkAgainstTheRun) {
  // A voice with two runs of two seconds in a chunk has about twice a run's length of
  // activity, so each run scores about 2; an embedding of length 12 counts fully. The
  // runs' lengths add up to the activity: the reciprocals of their scores add up to 1.
  DiarizerManager manager = initialized();
  const auto twoRuns = manager.performCompleteDiarization(standins::recording(10, {{1, 1, 3}, {1, 5, 7}}));
  ASSERT_EQ(twoRuns.segments.size(), 2u);
  for (const TimedSpeakerSegment& segment : twoRuns.segments) EXPECT_NEAR(segment.qualityScore, 2.0f, 0.05f);
  EXPECT_NEAR(1.0f / twoRuns.segments[0].qualityScore + 1.0f / twoRuns.segments[1].qualityScore, 1.0f, 1e-5f);

  DiarizerManager single = initialized();
  const auto oneRun = single.performCompleteDiarization(standins::recording(10, {{1, 1, 3}}));
  ASSERT_EQ(oneRun.segments.size(), 1u);
  EXPECT_FLOAT_EQ(oneRun.segments[0].qualityScore, 1.0f);
}

TEST_F(DiarizerManagerTest, DebugModeCarriesTheDatabaseAndTimings) {
  DiarizerConfig config = meetingConfig();
  config.debugMode = true;
  DiarizerManager manager = initialized(config);
  const auto result = manager.performCompleteDiarization(standins::recording(20, {{1, 1, 4}, {2, 12, 15}}));
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
  EXPECT_EQ(result.speakerDatabase->at("2"), VDSPOperations::l2Normalize(standins::voiceEmbedding(2)));
  ASSERT_TRUE(result.timings);
  EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
  EXPECT_GT(result.timings->segmentationSeconds, 0);
  EXPECT_GT(result.timings->embeddingExtractionSeconds, 0);
  EXPECT_GE(result.timings->modelCompilationSeconds, 0);
  EXPECT_FALSE(result.chunkEmbeddings);
}

TEST_F(DiarizerManagerTest, GeometriesTheModelsCannotRunAreRefusedBeforeAnyChunk) {
  const struct {
    float chunkDuration, chunkOverlap;
    int sampleRate;
  } refused[] = {
      {10, 12, 16000},    // negative step
      {10, 10, 16000},    // zero step
      {10, 9.6f, 16000},  // rounds to the chunk: zero step
      {0.4f, 0, 16000},   // no chunk at all
      {20, 0, 16000},     // longer than the segmentation input: audio would be cut
      {NAN, 0, 16000},   {10, INFINITY, 16000}, {10, -1, 16000},  // gaps between chunks
      {10, 0, 44100},                                             // the models take 16 kHz
      {10, 0, 8000},
  };
  const std::vector<float> samples = standins::recording(12, {{1, 1, 4}});
  for (const auto& c : refused) {
    DiarizerConfig config = meetingConfig();
    config.chunkDuration = c.chunkDuration;
    config.chunkOverlap = c.chunkOverlap;
    DiarizerManager manager = initialized(config);
    bool called = false;
    try {
      manager.performCompleteDiarization(samples, c.sampleRate, 0, [&](double) { called = true; });
      ADD_FAILURE() << "accepted " << c.chunkDuration << " / " << c.chunkOverlap << " at " << c.sampleRate;
    } catch (const DiarizerError& error) {
      EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed) << error.what();
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(manager.speakerManager.speakerCount(), 0u);
  }

  // Shorter chunks are fine: 5 s, and 10 s rounded from 9.6.
  DiarizerConfig fiveSeconds = meetingConfig();
  fiveSeconds.chunkDuration = 5;
  DiarizerManager manager = initialized(fiveSeconds);
  const auto result = manager.performCompleteDiarization(standins::recording(12, {{1, 1, 4}, {2, 6, 9}}, 80000));
  expectSpans(spansBySpeaker(result), {{"1", {{1, 4}}}, {"2", {{6, 9}}}});
}

TEST_F(DiarizerManagerTest, SpeakersCarryOverBetweenCallsAndFromSeeding) {
  DiarizerManager manager = initialized();
  manager.performCompleteDiarization(standins::recording(10, {{1, 1, 4}, {2, 5, 8}}));
  const auto second = manager.performCompleteDiarization(standins::recording(10, {{3, 1, 4}, {2, 5, 8}}));
  expectSpans(spansBySpeaker(second), {{"3", {{1, 4}}}, {"2", {{5, 8}}}});

  DiarizerManager seeded = initialized();
  seeded.initializeKnownSpeakers({Speaker("alice", "Alice", standins::voiceEmbedding(2), 0)});
  const auto result = seeded.performCompleteDiarization(standins::recording(10, {{1, 1, 4}, {2, 5, 8}}));
  expectSpans(spansBySpeaker(result), {{"1", {{1, 4}}}, {"alice", {{5, 8}}}});
}

TEST_F(DiarizerManagerTest, WholeClipEmbeddingAndLifecycle) {
  DiarizerManager manager(meetingConfig());
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_THROW(manager.performCompleteDiarization(std::vector<float>(100)), DiarizerError);
  EXPECT_THROW(manager.extractSpeakerEmbedding(standins::voiceClip(3, 32000)), DiarizerError);

  manager.initialize(standins::loadModels(dir.path()));
  EXPECT_TRUE(manager.isAvailable());
  ASSERT_TRUE(manager.segmentationModel());
  const std::vector<float> embedding = manager.extractSpeakerEmbedding(standins::voiceClip(3, 32000));
  ASSERT_EQ(embedding.size(), 256u);
  for (std::size_t d = 0; d < 256; ++d) EXPECT_NEAR(embedding[d], standins::voiceEmbedding(3)[d], 1e-5) << d;
  EXPECT_TRUE(manager.validateEmbedding(embedding));
  EXPECT_FALSE(manager.validateAudio(std::vector<float>(8000, 0.5f)).isValid);

  // Longer than the embedding window: said, not cut.
  try {
    manager.extractSpeakerEmbedding(standins::voiceClip(3, 160001));
    FAIL() << "no error";
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
  }

  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_TRUE(manager.embeddingExtractor);
  try {
    manager.extractSpeakerEmbedding(standins::voiceClip(3, 32000));
    FAIL() << "no error";
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.kind(), DiarizerError::Kind::notInitialized);
  }
}

}  // namespace
