#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/VAD/VadManager.hpp"
#include "Corvane/tests/VAD/VadStandIn.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using standin::loadVadStandIn;
using standin::scriptedAudio;
using standin::VadStandInOptions;
using vesk::testing::TempDir;

class VadManagerTest : public ::testing::Test {
 protected:
  // Declared before the manager because members are initialized in this order and the manager's
  // initializer needs the folder's path.
  TempDir folder_;
  VadManager vad_{VadConfig::default_(), loadVadStandIn(folder_ / "vad.mlmodelc")};
};

// The 100 samples are filled up to 4,096 with 0.25, so the 64 samples kept as context are 0.25 as
// well. An empty chunk has no last sample to repeat and is filled with zeros.
TEST_F(VadManagerTest, ShortChunkIsExtendedWithItsLastSample) {
  const VadResult result = vad_.processChunk(std::vector<float>(100, 0.25f));
  EXPECT_FLOAT_EQ(result.probability, 0.25f);  // the padded chunk's last sample
  EXPECT_EQ(result.outputState.context, std::vector<float>(64, 0.25f));
  EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 1.0f));

  const VadResult empty = vad_.processChunk({});
  EXPECT_FLOAT_EQ(empty.probability, 0.0f);
  EXPECT_EQ(empty.outputState.context, std::vector<float>(64, 0.0f));
}

TEST_F(VadManagerTest, ModelSeesTheContextAheadOfTheChunk) {
  std::vector<float> first(4096), second(4096);
  std::iota(first.begin(), first.end(), 0.0f);
  std::iota(second.begin(), second.end(), 10000.0f);
  // No state is passed here, so the model starts from zeros; the second call gets the returned
  // state explicitly, since the manager does not remember it.
  const VadResult a = vad_.processChunk(first);
  const VadResult b = vad_.processChunk(second, a.outputState);
  EXPECT_EQ(a.outputState.context, std::vector<float>(first.end() - 64, first.end()));
  // The model's cell output echoes its first 128 inputs: the context, then the chunk.
  std::vector<float> expected(first.end() - 64, first.end());
  // 64 context values (4,032 to 4,095) and the first 64 samples of the second chunk (10,000 to
  // 10,063) make up the 128 echoed inputs.
  expected.insert(expected.end(), second.begin(), second.begin() + 64);
  EXPECT_EQ(b.outputState.cellState, expected);
  EXPECT_EQ(b.outputState.hiddenState, std::vector<float>(128, 2.0f));
}

// A chunk longer than 4,096 samples is scored whole on real audio: its first 4,096
// samples, then its last 4,096 with the 64 samples before them as context, the state
// carried; the result holds the higher probability.
TEST_F(VadManagerTest, LongChunkIsScoredWholeWithTheStateCarried) {
  // Each sample equals its index, so the echoed values tell where a piece began. The last piece
  // starts at 5,000 − 4,096 = 904 and its context at 840, which gives the expected 840 to 967. The
  // two passes score 4,095 and 4,999, and the higher one is returned.
  std::vector<float> chunk(5000);
  std::iota(chunk.begin(), chunk.end(), 0.0f);
  const VadResult result = vad_.processChunk(chunk);
  EXPECT_FLOAT_EQ(result.probability, 4999.0f);
  EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 2.0f));
  EXPECT_EQ(result.outputState.cellState, std::vector<float>(chunk.begin() + 840, chunk.begin() + 968));
  EXPECT_EQ(result.outputState.context, std::vector<float>(chunk.end() - 64, chunk.end()));

  // Barely longer: the last piece's context reaches back into the incoming context.
  VadState incoming = VadState::initial();
  // The incoming context holds −64 to −1, as if those samples came just before sample 0 of the
  // chunk.
  std::iota(incoming.context.begin(), incoming.context.end(), -64.0f);
  chunk.resize(4100);
  const VadResult barely = vad_.processChunk(chunk, incoming);
  // With 4,100 samples the last piece starts at 4, so its context covers −60 to 3: 60 values of
  // the incoming context and 4 of the chunk. The next 64 inputs are samples 4 to 67, hence the 68
  // taken from the chunk.
  std::vector<float> seen(incoming.context.begin() + 4, incoming.context.end());
  seen.insert(seen.end(), chunk.begin(), chunk.begin() + 68);
  EXPECT_EQ(barely.outputState.cellState, seen);
}

TEST_F(VadManagerTest, ShortStateArraysCountAsZeros) {
  // The lists are hidden state, cell state and context. Given values keep their place at the front
  // and zeros fill the rest: hidden 3 becomes 4 after one pass while the others become 1, and the
  // two sevens lead the context.
  const VadResult result = vad_.processChunk(std::vector<float>(4096, 0.5f), VadState{{3.0f}, {}, {7.0f, 7.0f}});
  std::vector<float> hidden(128, 1.0f);
  hidden[0] = 4.0f;
  EXPECT_EQ(result.outputState.hiddenState, hidden);
  std::vector<float> cell(128, 0.0f);
  cell[0] = cell[1] = 7.0f;
  std::fill(cell.begin() + 64, cell.end(), 0.5f);
  EXPECT_EQ(result.outputState.cellState, cell);
}

TEST_F(VadManagerTest, VoiceIsActiveAtTheThresholdItself) {
  EXPECT_TRUE(vad_.processChunk(std::vector<float>(4096, 0.85f)).isVoiceActive);
  EXPECT_FALSE(vad_.processChunk(std::vector<float>(4096, 0.84f)).isVoiceActive);
}

TEST_F(VadManagerTest, WholeRecordingsAreScoredChunkByChunk) {
  std::vector<float> samples = scriptedAudio({0.2f, 0.9f});
  // A last chunk of 1,808 samples is filled up with its own last value, so it scores 0.6 and not
  // 0.
  samples.insert(samples.end(), 1808, 0.6f);
  const auto results = vad_.process(std::span<const float>(samples));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_THAT((std::vector<float>{results[0].probability, results[1].probability, results[2].probability}),
              ::testing::ElementsAre(0.2f, 0.9f, 0.6f));
  // Three chunks, three passes: the state runs through the whole recording instead of starting
  // afresh for each chunk.
  EXPECT_EQ(results[2].outputState.hiddenState, std::vector<float>(128, 3.0f));
}

TEST(VadManagerWithoutModelTest, EmptyRecordingNeedsNoModelButAChunkDoes) {
  // The typed null pointer selects the constructor that takes a model, so nothing is looked up or
  // downloaded.
  VadManager vad(VadConfig::default_(), std::shared_ptr<platform::ml::MLModel>());
  EXPECT_FALSE(vad.isAvailable());
  EXPECT_TRUE(vad.processAudioSamples({}).empty());
  try {
    vad.processChunk(std::vector<float>(4096));
    FAIL() << "a chunk without a model was scored";
  } catch (const VadError& error) {
    EXPECT_EQ(error.kind(), VadError::Kind::notInitialized);
  }
}

// Outputs found by a looser name or of another data type are still read; outputs that
// are missing or too short fail with a description of what went wrong.
TEST(VadManagerOutputsTest, OutputsAreFoundByNameAndReadByTheirOwnType) {
  struct Case {
    const char* what;
    VadStandInOptions options;
    const char* error;  // nullptr: the chunk scores 0.75
  };
  // "Speech_VAD_OUTPUT_prob" contains "vad_output" once case is ignored, while "speech" does not.
  // 0.75 is exact in half precision, so the type conversion costs no accuracy.
  const Case cases[] = {
      {"substring in any case", {"Speech_VAD_OUTPUT_prob"}, nullptr},
      {"half precision", {"vad_output", vesk::testing::TensorType::Float16}, nullptr},
      {"no probability", {"speech"}, "Model processing failed: Model processing failed: No VAD output"},
      {"short hidden state",
       {"vad_output", vesk::testing::TensorType::Float, 64},
       "Model processing failed: Model processing failed: new_hidden_state has 64 values, expected 128"},
  };
  for (const auto& testCase : cases) {
    TempDir folder;
    VadManager vad(VadConfig::default_(), loadVadStandIn(folder / "vad.mlmodelc", testCase.options));
    if (!testCase.error) {
      EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.75f)).probability, 0.75f) << testCase.what;
      continue;
    }
    try {
      vad.processChunk(std::vector<float>(4096, 0.75f));
      ADD_FAILURE() << testCase.what << ": no error";
    } catch (const VadError& error) {
      EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed) << testCase.what;
      EXPECT_STREQ(error.what(), testCase.error) << testCase.what;
    }
  }
}

TEST(VadManagerLoadingTest, LoadsTheCompiledModelFromTheModelsFolder) {
  TempDir base;
  // The manager is given the base folder and adds "Models/silero-vad" and the model's name itself.
  standin::writeVadStandIn(base / "Models" / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc");
  std::vector<double> progress;
  VadManager vad(VadConfig::default_(), base.path(),
                 [&](const DownloadProgress& update) { progress.push_back(update.fractionCompleted); });
  EXPECT_TRUE(vad.isAvailable());
  EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.5f)).probability, 0.5f);
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST(VadManagerLoadingTest, MissingModelOfflineFailsWithTheHubsError) {
  TempDir base;
  // Offline mode is a static setting that outlives this test, so it must be switched off again.
  // EXPECT_THROW does not leave the test when it fails, so the reset below still runs.
  ModelHub::setOfflineMode(true);
  EXPECT_THROW(VadManager(VadConfig::default_(), base.path()), DownloadError);
  ModelHub::setOfflineMode(false);
}

}  // namespace
}  // namespace corvane
