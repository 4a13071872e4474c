/*
 * Covers the last stage of synthesis, in which the Mimi decoder turns a latent of 32 floats into
 * 1920 audio samples while carrying its own state from frame to frame. The state starts from raw
 * float files in the pack, or from zeros, and each successful step replaces it with the model's
 * outputs as the keys map them. The tests check the file lengths, the feedback over two frames and
 * that a failed step changes nothing. The last one covers readFloatArray, which the other tests
 * use to look into tensors.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsMimiDecoder.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandIns.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsTestSupport.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using namespace standin;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using pockettest::processingMessage;
namespace synth = PocketTtsSynthesizer;

// Puts a file where loadMimiInitialState looks for it. The stream is a temporary that closes at
// the end of the statement, so the bytes are on disk before the loader runs, and writing the same
// name again replaces the old content.
void writeState(const std::filesystem::path& root, const std::string& name, const std::string& bytes) {
  const auto folder = root / "constants_bin" / "mimi_init_state";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / (name + ".bin"), std::ios::binary) << bytes;
}

// Copies the raw memory of the floats, four bytes each. The explicit length keeps zero bytes,
// which a plain C string would stop at.
std::string floatBytes(const std::vector<float>& values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

// A missing file is not an error, and neither is a missing folder: the tensor keeps its shape and
// is filled with zeros.
TEST(PocketTtsMimiDecoder, TheInitialStateComesFromItsFilesOrStartsAtZero) {
  vesk::testing::TempDir dir;
  PocketTtsMimiKeys keys;
  keys.stateShapes = {{"loaded", {2, 3}}, {"absent", {4}}, {"empty", {0, 5}}};
  const std::vector<float> values{1.5f, -2.0f, 3.25f, 1e-30f, 0.0f, 7.0f};
  writeState(dir.path(), "loaded", floatBytes(values));
  // A shape with a zero dimension has no values, so its file is not opened; otherwise these eight
  // bytes would be refused as the wrong length.
  writeState(dir.path(), "empty", "not read");
  const synth::MimiState state = synth::loadMimiInitialState(dir.path(), keys);
  EXPECT_EQ(synth::readFloatArray(*state.tensors.at("loaded"), 6), values);
  EXPECT_EQ(state.tensors.at("loaded")->shape(), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(synth::readFloatArray(*state.tensors.at("absent"), 4), std::vector<float>(4, 0.0f));
  EXPECT_EQ(state.tensors.at("empty")->count(), 0);
  // A pack without the folder starts at zero too.
  vesk::testing::TempDir bare;
  EXPECT_EQ(synth::readFloatArray(*synth::loadMimiInitialState(bare.path(), keys).tensors.at("loaded"), 6),
            std::vector<float>(6, 0.0f));
}

// The length must match exactly: three floats take 12 bytes, and one byte less or more is refused.
// This keeps a damaged file from being loaded in part.
TEST(PocketTtsMimiDecoder, AnInitialStateFileOfTheWrongLengthIsRefused) {
  vesk::testing::TempDir dir;
  PocketTtsMimiKeys keys;
  keys.stateShapes = {{"conv", {3}}};
  writeState(dir.path(), "conv", floatBytes({1, 2, 3}).substr(1));
  EXPECT_EQ(processingMessage([&] { synth::loadMimiInitialState(dir.path(), keys); }),
            "Mimi initial state conv.bin has 11 bytes, expected 12");
  writeState(dir.path(), "conv", floatBytes({1, 2, 3}) + "x");
  EXPECT_EQ(processingMessage([&] { synth::loadMimiInitialState(dir.path(), keys); }),
            "Mimi initial state conv.bin has 13 bytes, expected 12");
}

TEST(PocketTtsMimiDecoder, EachFrameFeedsTheStateBackAndAFailedStepLeavesItAlone) {
  vesk::testing::TempDir dir;
  const auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "mimi.mlmodelc", pocketTtsMimiGraph()));
  const PocketTtsMimiKeys keys = pocketTtsMimiKeys();
  synth::MimiState state = synth::loadMimiInitialState(dir.path(), keys);
  std::vector<float> latent(32, 0.0f);
  latent[0] = 8.0f;
  latent[3] = 1.0f;
  for (int frame = 0; frame < 2; ++frame) {
    const std::vector<float> samples = synth::runMimiDecoder(latent, state, *model, keys);
    ASSERT_EQ(samples.size(), 1920u);
    EXPECT_EQ(readStandInFrame(samples).token, 8);
    // The counter comes out of the state, so it reads 0 and then 1 only if the first frame's state
    // was fed into the second.
    EXPECT_EQ(readStandInFrame(samples).counter, frame);
  }
  EXPECT_EQ(synth::readFloatArray(*state.tensors.at("conv0_prev"), 4), (std::vector<float>{16, 0, 0, 2}));

  const synth::MimiState before = state;
  PocketTtsMimiKeys brokenOutput = keys;
  // The second mapping is broken, not the first, so a step that stored outputs as it found them
  // would already have changed one tensor. The comparison below shows that state is replaced only
  // after all outputs are found.
  brokenOutput.stateMapping[1].output = "nope";
  PocketTtsMimiKeys brokenAudio = keys;
  brokenAudio.audioOutput = "nope";
  synth::MimiState missing = state;
  missing.tensors.erase("conv0_prev");
  EXPECT_EQ(processingMessage([&] { synth::runMimiDecoder(latent, state, *model, brokenOutput); }),
            "Missing Mimi state output: nope (for conv0_prev)");
  EXPECT_EQ(state.tensors, before.tensors);
  EXPECT_EQ(processingMessage([&] { synth::runMimiDecoder(latent, state, *model, brokenAudio); }),
            "Missing Mimi audio output");
  EXPECT_EQ(processingMessage([&] { synth::runMimiDecoder(latent, missing, *model, keys); }),
            "Mimi state missing tensor 'conv0_prev'");
  EXPECT_EQ(processingMessage([&] { synth::runMimiDecoder(std::vector<float>(31), state, *model, keys); }),
            "Mimi latent has 31 floats, expected 32");
}

// Float16 values are widened to float32, and asking for more values than there are is an error.
// The three test values are exact in float16, so they can be compared without a tolerance.
TEST(PocketTtsMimiDecoder, OutputsAreReadWidenedAndNeverPastTheirEnd) {
  const std::vector<float> values{0.5f, -1.25f, 3.0f};
  MLMultiArray wide({3}, MLMultiArrayDataType::float32), half({3}, MLMultiArrayDataType::float16),
      whole({3}, MLMultiArrayDataType::int32);
  for (int index = 0; index < 3; ++index) {
    wide.setValue(index, values[index]);
    half.setValue(index, values[index]);
  }
  EXPECT_EQ(synth::readFloatArray(wide, 3), values);
  EXPECT_EQ(synth::readFloatArray(half, 3), values);
  EXPECT_TRUE(synth::readFloatArray(half, 0).empty());
  EXPECT_EQ(processingMessage([&] { synth::readFloatArray(wide, 4); }),
            "model output holds 3 values, expected at least 4");
  // An integer array is refused for its type, even though the single value asked for is within its
  // length.
  EXPECT_EQ(processingMessage([&] { synth::readFloatArray(whole, 1); }),
            "model output holds Int32 values, expected Float32 or Float16");
}

}  // namespace
}  // namespace corvane
