/*
 * Exercises the Sortformer streaming code without running a model: the audio, embeddings and
 * speaker probabilities are all made up here. The early tests fix the preset numbers, the clamping
 * of settings and how a recording is cut into overlapping chunks. The later ones pass chunks to
 * `streamingUpdate`, which changes the state given to it, so each call needs probabilities for the
 * cache and FIFO rows that the previous call left behind, followed by those of the new chunk. The
 * last test replays whole random streams in a Python script and compares the state after every
 * chunk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModelNames.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

using ModelNames::Sortformer::Variant;

TEST(SortformerConfig, PresetsAndGeometry) {
  const SortformerConfig config = SortformerConfig::default_();
  EXPECT_EQ(config.modelVariant, Variant::fastV2_1);
  EXPECT_EQ(SortformerConfig::fastV2_1(), config);
  // The default chunk is 1 left, 6 core and 7 right encoder frames of 8 mel frames each: 14 * 8 =
  // 112 mel frames, of which 6 * 8 = 48 are core.
  EXPECT_EQ(config.chunkMelFrames(), 112);
  EXPECT_EQ(config.coreFrames(), 48);
  EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);
  EXPECT_EQ(SortformerConfig::highContextV2_1().coreFrames(), 2720);
  EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
  for (Variant variant : ModelNames::Sortformer::allVariants()) {
    const SortformerConfig preset = SortformerConfig::preset(variant);
    EXPECT_EQ(preset.modelVariant, variant);
    EXPECT_EQ(preset.frameDurationSeconds(), 0.08f);
    // A preset must already lie within the limits, so normalizing it changes nothing.
    EXPECT_EQ(preset.normalized(), preset);
    EXPECT_NO_THROW(preset.validate());
  }
  EXPECT_FALSE(SortformerConfig::balancedV2().isCompatible(config));
  // Compatibility depends on the total chunk size and not on its split: 0 + 7 + 7 frames is the
  // same 14 as 1 + 6 + 7.
  SortformerConfig shifted = config;
  shifted.chunkLen = 7;
  shifted.chunkLeftContext = 0;
  EXPECT_TRUE(shifted.isCompatible(config));
  EXPECT_EQ(ModelNames::Sortformer::defaultConfiguration(Variant::balancedV2_1), SortformerConfig::balancedV2_1());
}

TEST(SortformerConfig, NormalizationAndValidation) {
  SortformerConfig config = SortformerConfig::default_();
  config.chunkLen = 0;
  EXPECT_EQ(config.normalized().chunkLen, 1);
  config = SortformerConfig::default_();
  config.spkcacheLen = 10;
  // 16 is the smallest cache for these settings. `normalized` raises 10 to it, whereas `validate`
  // throws for 15 further down.
  EXPECT_EQ(config.normalized().spkcacheLen, 16);
  config.spkcacheUpdatePeriod = 100;
  // The period is held between one core chunk and a full FIFO plus one core chunk, here 6 to 40 +
  // 6 = 46. `normalized` returns a corrected copy, so `config` still holds the raw values for the
  // next case.
  EXPECT_EQ(config.normalized().spkcacheUpdatePeriod, 46);
  config.spkcacheUpdatePeriod = 2;
  EXPECT_EQ(config.normalized().spkcacheUpdatePeriod, 6);

  config = SortformerConfig::default_();
  config.melStride = 0;
  // Caught by hand because both the kind and the exact text matter; `EXPECT_THROW` would check the
  // type alone.
  try {
    config.validate();
    FAIL();
  } catch (const SortformerError& error) {
    EXPECT_EQ(error.kind(), SortformerErrorKind::configurationError);
    EXPECT_STREQ(error.what(), "Configuration error: melStride must be positive");
  }
  config = SortformerConfig::default_();
  config.spkcacheLen = 15;
  EXPECT_THROW(config.validate(), SortformerError);
  EXPECT_STREQ(SortformerError::notInitialized().what(),
               "Sortformer diarizer not initialized. Call initialize() first.");
}

// Mel frames [first, last) of a chunk, with its offsets.
struct Cut {
  // `rows` counts the whole chunk including its context. The offsets say how many of those rows
  // are left and right context, so the core is rows - leftOffset - rightOffset: 112 - 8 - 56 = 48.
  std::int64_t rows, leftOffset, rightOffset;
  bool operator==(const Cut&) const = default;
};
// Drains a loader over constant audio at 16000 samples per second. Only the sample count matters
// to the cuts, so the signal itself can be flat.
std::vector<Cut> cuts(double seconds) {
  const std::vector<float> audio(static_cast<std::size_t>(seconds * 16000), 0.01f);
  SortformerFeatureLoader loader(SortformerConfig::default_(), audio);
  std::vector<Cut> result;
  while (auto chunk = loader.next()) {
    EXPECT_EQ(chunk->chunkLength, static_cast<std::int64_t>(chunk->features.rows()));
    result.push_back({static_cast<std::int64_t>(chunk->features.rows()), chunk->leftOffset, chunk->rightOffset});
  }
  // The chunk count must agree with what `next` really delivered, including the shorter chunk at
  // the end.
  EXPECT_EQ(static_cast<std::int64_t>(result.size()), loader.numChunks());
  return result;
}

TEST(SortformerFeatureLoader, FullChunksThenTheRestOfTheRecording) {
  // 1.5 s is 151 mel frames: one chunk with its look-ahead, then frames 48-150 as core.
  EXPECT_EQ(cuts(1.5), (std::vector<Cut>{{104, 0, 56}, {111, 8, 0}}));
  // 2.0 s (201 frames): three full chunks; the last covers 144-199, and frame 200 remains.
  EXPECT_EQ(cuts(2.0), (std::vector<Cut>{{104, 0, 56}, {112, 8, 56}, {112, 8, 56}, {65, 8, 0}}));
  // Shorter than one core with its look-ahead: one chunk of everything.
  EXPECT_EQ(cuts(1.0), (std::vector<Cut>{{101, 0, 0}}));
  // No samples must give no chunk at all, not one empty chunk.
  EXPECT_TRUE(cuts(0).empty());
}

// Uses 2 values per embedding and 4 speakers, so the limits in the messages can be worked out by
// hand. Counts in the messages are single values, not rows.
TEST(SortformerStateUpdater, ChecksCountsBeforeChangingTheState) {
  SortformerConfig config = SortformerConfig::default_();
  config.preEncoderDims = 2;
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  // First chunk: no cache or FIFO rows, 2 core and 1 tentative frame.
  const std::vector<float> chunk(3 * 2, 1.0f);
  std::vector<float> preds(3 * 4, 0.7f);
  const StreamingUpdateResult first = updater.streamingUpdate(state, chunk, preds, 0, 1);
  EXPECT_EQ(first.confirmedFrameCount(), 2);
  EXPECT_EQ(first.tentativeFrameCount(), 1);
  // Only the 2 core frames enter the FIFO. The tentative frame is look-ahead and is reported
  // without being stored.
  EXPECT_EQ(state.fifoLength(), 2);

  const auto expectMessage = [&](std::size_t predCount, std::int64_t left, const std::string& message) {
    // Every attempt starts from the same state with 2 FIFO rows. The length check after the catch
    // shows that the rejected call had not yet appended its frames.
    SortformerStreamingState copy = state;
    try {
      updater.streamingUpdate(copy, chunk, std::vector<float>(predCount, 0.7f), left, 1);
      ADD_FAILURE() << "accepted " << predCount;
    } catch (const SortformerError& error) {
      EXPECT_EQ(error.message(), message);
    }
    EXPECT_EQ(copy.fifoLength(), 2);
  };
  // 2 FIFO rows * 4 speakers = 8. Seven values are also too few for the chunk, so this shows that
  // the FIFO is checked first.
  expectMessage(7, 0, "Not enough predictions for FIFO in streaming update: 8 > 7");
  // All rows are needed here: (2 FIFO + 2 core + 1 tentative) * 4 = 20.
  expectMessage(17, 0, "Not enough predictions for tentative predictions in streaming update: 20 > 17");
  // FIFO and core need (2 + 2) * 4 = 16. Fifteen is short of the full 20 too, but the core check
  // comes before the tentative one.
  expectMessage(15, 0, "Not enough predictions for chunk in streaming update: 16 > 15");
  // The probabilities suffice this time. Left and right context alone take (3 + 1) * 2 = 8
  // embedding values, and the chunk has 6.
  expectMessage(20, 3, "Not enough chunk embeddings for streaming update: 8 > 6");
}

TEST(SortformerStateUpdater, CompressionSteps) {
  SortformerConfig config = SortformerConfig::default_();
  config.numSpeakers = 2;
  config.spkcacheSilFramesPerSpk = 1;
  const SortformerStateUpdater updater(config);
  const float inf = std::numeric_limits<float>::infinity();
  // Rows are frames and columns are speakers. The four largest scores are the two infinities of
  // row 2, then 5 (frame 0) and 2 (frame 1), both of speaker 0. The picks from row 2 come back
  // disabled with index 0, placed after the usable ones.
  const Matrix<float> scores({3, 2}, std::vector<float>{5, 1, 2, -inf, inf, inf});
  const auto top = updater.getTopKIndices(scores, 4);
  EXPECT_EQ(top.indices, (std::vector<std::int64_t>{0, 1, 0, 0}));
  EXPECT_EQ(top.isDisabled, (std::vector<bool>{false, false, true, true}));

  // One speaker with 30 clearly positive frames, one with 10; each also has a frame
  // whose score is not positive and one at 0.5.
  Matrix<float> preds({42, 2}, 0.0f);
  for (std::size_t f = 0; f < 30; ++f) preds(f, 0) = 0.9f;
  for (std::size_t f = 30; f < 40; ++f) preds(f, 1) = 0.9f;
  preds(40, 0) = preds(40, 1) = 0.6f;
  preds(41, 0) = preds(41, 1) = 0.5f;
  Matrix<float> low({42, 2}, 1.0f);
  low(40, 0) = low(40, 1) = -1.0f;
  // 22 is the number of positive scores a speaker needs before its non-positive ones are dropped.
  // Speaker 0 has 30, so its -1 at frame 40 becomes -inf; speaker 1 has 10 and keeps its -1. A
  // probability of 0.5 or less disables the score either way, which removes frame 41 although its
  // score is positive.
  updater.disableLowScores(preds, low, 22);
  EXPECT_EQ(low(40, 0), -inf);
  EXPECT_EQ(low(40, 1), -1.0f);
  EXPECT_EQ(low(41, 0), -inf);
  EXPECT_EQ(low(41, 1), -inf);
  EXPECT_EQ(low(0, 0), 1.0f);
  EXPECT_EQ(low(0, 1), -inf);

  // Exactly the silence threshold is not silence.
  SortformerConfig tiny = SortformerConfig::default_();
  tiny.preEncoderDims = 1;
  // With no room in the FIFO, a frame moves on to the cache in the same call, and that is when it
  // is tested for silence.
  tiny.fifoLen = 0;
  tiny.spkcacheUpdatePeriod = 1;
  SortformerStreamingState state(tiny);
  SortformerStateUpdater(tiny).streamingUpdate(state, std::vector<float>{3.0f},
                                               std::vector<float>{0.05f, 0.05f, 0.05f, 0.05f}, 0, 0);
  EXPECT_EQ(state.silenceFrameCount, 0);
  // Row 0 of the probabilities belongs to the frame already cached, row 1 to the new one. The new
  // frame sums to 0.05, below the threshold, so it is counted and its embedding 3 becomes the
  // mean.
  SortformerStateUpdater(tiny).streamingUpdate(
      state, std::vector<float>{3.0f}, std::vector<float>{0.7f, 0.05f, 0.05f, 0.05f, 0.05f, 0.0f, 0.0f, 0.0f}, 0, 0);
  EXPECT_EQ(state.silenceFrameCount, 1);
  EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>{3.0f});
}

TEST(SortformerStateUpdater, DefaultGeometryFillsTheFifoThenTheCache) {
  SortformerConfig config = SortformerConfig::default_();
  config.preEncoderDims = 4;
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  std::vector<std::int64_t> fifo, cache;
  for (int chunk = 0; chunk < 40; ++chunk) {
    const std::int64_t left = chunk == 0 ? 0 : 1;
    const std::int64_t frames = left + 6 + 7;
    const std::vector<float> embeddings(static_cast<std::size_t>(frames * 4), 0.5f);
    // Must be sized before the update, from the rows that the state holds at that moment.
    const std::vector<float> preds(static_cast<std::size_t>(4 * (state.spkcacheLength() + state.fifoLength() + frames)),
                                   0.8f);
    updater.streamingUpdate(state, embeddings, preds, left, 7);
    fifo.push_back(state.fifoLength());
    cache.push_back(state.spkcacheLength());
    // Moving rows into a cache that still has room leaves its probabilities unset; they appear
    // once it has been compressed.
    if (chunk == 6) {
      EXPECT_FALSE(state.spkcachePreds);
    }
  }
  // Seven chunks bring 7 * 6 = 42 core frames, more than the FIFO's 40, so 31 rows move to the
  // cache and 11 stay.
  EXPECT_EQ(fifo[6], 11);
  EXPECT_EQ(cache[6], 31);
  EXPECT_EQ(cache[5], 0);
  // Spills of 31 rows follow at chunks 11, 17, 22, 27, 32 and 37. The seventh would make 217 rows,
  // so the cache is compressed to 188.
  EXPECT_EQ(*std::max_element(cache.begin(), cache.end()), 188);
  EXPECT_TRUE(state.spkcachePreds);
  EXPECT_LE(*std::max_element(fifo.begin(), fifo.end()), 40);
}

// Streams of random chunks through the updater and through the numpy reference in
// sortformer_state_reference.py, which must agree on the state after every chunk.
struct ReferenceRun {
  SortformerConfig config;
  int chunks;
  // Seeds the generator, so that a run repeats the same stream.
  unsigned seed;
};

// The keys are read by the Python script and must match its names. Chunk length and context are
// absent because each chunk entry carries its own data and its left and right counts.
nlohmann::json configJson(const SortformerConfig& c) {
  return {{"numSpeakers", c.numSpeakers},
          {"preEncoderDims", c.preEncoderDims},
          {"spkcacheLen", c.spkcacheLen},
          {"spkcacheSilFramesPerSpk", c.spkcacheSilFramesPerSpk},
          {"fifoLen", c.fifoLen},
          {"spkcacheUpdatePeriod", c.spkcacheUpdatePeriod},
          {"silenceThreshold", c.silenceThreshold},
          {"predScoreThreshold", c.predScoreThreshold},
          {"scoresBoostLatest", c.scoresBoostLatest},
          {"strongBoostRate", c.strongBoostRate},
          {"weakBoostRate", c.weakBoostRate},
          {"minPosScoresRate", c.minPosScoresRate}};
}

std::vector<float> flat(const Matrix<float>& matrix) { return {matrix.values().begin(), matrix.values().end()}; }

// The sizes are asserted first so that the loop stays in range. A failed `ASSERT` leaves only this
// helper, and the calling test goes on to its next comparison.
void expectSame(const nlohmann::json& expected, const std::vector<float>& actual, const char* what, int chunk) {
  const auto reference = expected.get<std::vector<float>>();
  ASSERT_EQ(reference.size(), actual.size()) << what << " after chunk " << chunk;
  for (std::size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(reference[i], actual[i], 1e-6) << what << " value " << i << " after chunk " << chunk;
}

TEST(SortformerStateUpdater, AgreesWithTheNumpyReferenceOverManyChunks) {
  // A small FIFO and cache make spills and compressions frequent.
  SortformerConfig busy = SortformerConfig::default_();
  busy.preEncoderDims = 8;
  busy.fifoLen = 10;
  busy.spkcacheLen = 24;
  busy.spkcacheUpdatePeriod = 7;
  busy.spkcacheSilFramesPerSpk = 1;
  // The first spill brings 31 rows to a cache of 16, so compression starts from an empty cache.
  SortformerConfig firstSpillOverflows = SortformerConfig::default_();
  firstSpillOverflows.preEncoderDims = 8;
  firstSpillOverflows.spkcacheLen = 16;
  SortformerConfig presetGeometry = SortformerConfig::default_();
  presetGeometry.preEncoderDims = 16;
  for (const ReferenceRun& run :
       {ReferenceRun{busy, 160, 3}, ReferenceRun{firstSpillOverflows, 60, 5}, ReferenceRun{presetGeometry, 60, 9}}) {
    const SortformerConfig& config = run.config;
    const auto n = static_cast<std::size_t>(config.numSpeakers);
    const auto dims = static_cast<std::size_t>(config.preEncoderDims);
    std::mt19937 random(run.seed);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> uniform(0, 1);
    std::bernoulli_distribution toggle(0.15);
    std::vector<bool> speaking(n);
    // Each speaker flips between talking and quiet with a chance of 0.15 per row, which gives
    // turns of about 7 rows. Talking yields 0.5 to 1 and quiet 0 to 0.12, so frames with everyone
    // quiet can fall below the silence threshold.
    const auto probability = [&](std::size_t s) {
      if (toggle(random)) speaking[s] = !speaking[s];
      return speaking[s] ? 0.5f + 0.5f * uniform(random) : 0.12f * uniform(random);
    };

    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    nlohmann::json job{{"config", configJson(config)}, {"chunks", nlohmann::json::array()}};
    std::vector<SortformerStreamingState> states;
    std::vector<StreamingUpdateResult> results;
    for (int c = 0; c < run.chunks; ++c) {
      const std::int64_t left = c == 0 ? 0 : config.chunkLeftContext;
      const std::int64_t right = config.chunkRightContext;
      const auto frames = static_cast<std::size_t>(left + config.chunkLen + right);
      std::vector<float> chunk(frames * dims);
      for (float& value : chunk) value = normal(random);
      std::vector<float> preds;
      // The script builds its own state from the same chunks. These probabilities fit it only
      // while both sides hold equally many cache and FIFO rows.
      const auto rows = static_cast<std::size_t>(state.spkcacheLength() + state.fifoLength()) + frames;
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t s = 0; s < n; ++s) preds.push_back(probability(s));
      job["chunks"].push_back({{"chunk", chunk}, {"preds", preds}, {"left", left}, {"right", right}});
      results.push_back(updater.streamingUpdate(state, chunk, preds, left, right));
      // A copy is kept per chunk because the script runs once, after the whole stream.
      states.push_back(state);
    }

    const vesk::testing::TempDir dir;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the script opens it.
    std::ofstream(dir / "job.json") << job.dump();
    // Found next to this source file, so the source tree must be present when the test runs.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "sortformer_state_reference.py").string();
    const std::string command =
        "/usr/bin/python3 '" + script + "' '" + (dir / "job.json").string() + "' '" + (dir / "out.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const nlohmann::json reference = nlohmann::json::parse(std::ifstream(dir / "out.json"));
    ASSERT_EQ(reference.size(), states.size());
    int compressions = 0;
    for (int c = 0; c < run.chunks; ++c) {
      const nlohmann::json& expected = reference[static_cast<std::size_t>(c)];
      const SortformerStreamingState& actual = states[static_cast<std::size_t>(c)];
      expectSame(expected["confirmed"], flat(results[static_cast<std::size_t>(c)].confirmed), "confirmed", c);
      expectSame(expected["tentative"], flat(results[static_cast<std::size_t>(c)].tentative), "tentative", c);
      expectSame(expected["spkcache"], flat(actual.spkcache), "speaker cache", c);
      expectSame(expected["fifo"], flat(actual.fifo), "FIFO", c);
      expectSame(expected["fifoPreds"], flat(*actual.fifoPreds), "FIFO probabilities", c);
      expectSame(expected["meanSilence"], actual.meanSilenceEmbedding, "silence mean", c);
      ASSERT_EQ(expected["silenceFrames"].get<std::int64_t>(), actual.silenceFrameCount) << c;
      // Both sides must agree on whether the cache has probabilities before they are dereferenced
      // below.
      ASSERT_EQ(expected["spkcachePreds"].is_null(), !actual.spkcachePreds) << c;
      if (actual.spkcachePreds) {
        expectSame(expected["spkcachePreds"], flat(*actual.spkcachePreds), "cache probabilities", c);
        ++compressions;
      }
    }
    // Counts chunks whose state has cache probabilities, not single compressions. It guards
    // against a run that agrees only because the cache never filled: with the preset geometry they
    // first appear at chunk 37, leaving 23 of 60, above the required 20.
    EXPECT_GT(compressions, run.chunks / 3);
    EXPECT_GT(states.back().silenceFrameCount, 0);
  }
}

}  // namespace
