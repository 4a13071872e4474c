/*
 * Tests the state engine on the scripted models: how prefill splits and pads its input, how
 * snapshots save and restore caches and position, which state buffers are refused, and how a voice
 * snapshot becomes half-precision buffers. The fixture writes a one-layer bundle to a temporary
 * folder and loads its two functions into an engine. Inputs are chosen so that the value found at
 * a slot tells which vector landed there.
 */
#include <gtest/gtest.h>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsStateEngine.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandIns.hpp"
#include "platform/dsp/Float16.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using namespace standin;
using platform::ml::MLModel;
using Snapshot = PocketTtsStateEngine::Fp16Snapshot;

// Both functions come from the same folder and functionName picks between them, so it has to be
// set before each load.
PocketTtsStateModels loadStateModels(const std::filesystem::path& folder) {
  platform::ml::MLModelConfiguration configuration;
  PocketTtsStateModels models;
  configuration.functionName = "prefill";
  models.prefill = MLModel::load(folder, configuration);
  configuration.functionName = "generate";
  models.generate = MLModel::load(folder, configuration);
  return models;
}

float halfValue(std::uint16_t bits) { return platform::dsp::Float16::fromBits(bits).toFloat(); }

class PocketTtsStateEngineTest : public ::testing::Test {
 protected:
  // Declared before engine because members are initialized in order and the engine's initializer
  // writes its model into this folder.
  vesk::testing::TempDir dir;
  PocketTtsStateEngine engine{loadStateModels(writePocketTtsStateModel(dir / "pocket_state.mlmodelc", 1)), 1};
};

TEST_F(PocketTtsStateEngineTest, PrefillTakes256VectorsACallAndPadsShortInput) {
  std::vector<float> flat(300 * 1024, 0.0f);
  // Vector i holds i + 1, so a written slot differs from an empty one. The 300 vectors need two
  // calls, of 256 and 44, and the second has to carry on at slot 256.
  for (int token = 0; token < 300; ++token) flat[static_cast<std::size_t>(token) * 1024] = 1.0f + token;
  engine.prefill(flat, 0);
  EXPECT_EQ(engine.position(), 0.0f);
  engine.prefill(flat, 300);
  EXPECT_EQ(engine.position(), 300.0f);
  const Snapshot snapshot = engine.captureSnapshot();
  EXPECT_EQ(snapshot.position, 300.0f);
  EXPECT_EQ(halfValue(snapshot.kBuffers[0][255 * 1024]), 256.0f);
  EXPECT_EQ(halfValue(snapshot.kBuffers[0][256 * 1024]), 257.0f);  // the second call begins with vector 256
  EXPECT_EQ(halfValue(snapshot.vBuffers[0][299 * 1024]), 300.0f);

  // 1536 floats for 2 vectors, so the second is half there. Index 1024 + 511 is the last value
  // given, 1024 + 512 the first that has to be padded with zero.
  std::vector<float> partial(1024 + 512, 2.0f);
  engine.resetToZero();
  engine.prefill(partial, 2);
  const Snapshot padded = engine.captureSnapshot();
  EXPECT_EQ(halfValue(padded.kBuffers[0][1024 + 511]), 2.0f);
  EXPECT_EQ(halfValue(padded.kBuffers[0][1024 + 512]), 0.0f);
}

TEST_F(PocketTtsStateEngineTest, SnapshotsRestoreTheCachesAndThePosition) {
  engine.resetToZero();
  const Snapshot zero = engine.captureSnapshot();
  EXPECT_EQ(zero.position, 0.0f);
  EXPECT_EQ(zero.kBuffers[0], std::vector<std::uint16_t>(PocketTtsStateEngine::bufferCount, 0));

  std::vector<float> text(2 * 1024, 0.0f);
  text[0] = 42.0f;
  text[1] = text[1025] = 1.0f;  // two text rows
  engine.prefill(text, 2);
  const Snapshot prefilled = engine.captureSnapshot();
  // At position 2 with 2 text rows the step reads slot 0, so the latent starts with 42, exact
  // because the noise is zero. No frame has been generated yet, fewer than the 2 text rows, hence
  // −10.
  const PocketTtsStateEngine::GeneratedFrame frame =
      engine.generateFrame(std::vector<float>(32, 0.0f), std::vector<float>(32, 0.0f));
  EXPECT_EQ(frame.latent.size(), 32u);
  EXPECT_EQ(frame.latent[0], 42.0f);  // the first text row
  EXPECT_EQ(frame.eosLogit, -10.0f);
  EXPECT_EQ(engine.position(), 3.0f);

  engine.reset(prefilled);
  const Snapshot restored = engine.captureSnapshot();
  EXPECT_EQ(restored.kBuffers, prefilled.kBuffers);
  EXPECT_EQ(restored.vBuffers, prefilled.vBuffers);
  EXPECT_EQ(restored.position, 2.0f);
  // The latent repeats only if the position went back to 2; from position 3 the step would read
  // slot 1, which holds token 0.
  EXPECT_EQ(engine.generateFrame(std::vector<float>(32, 0.0f), std::vector<float>(32, 0.0f)).latent, frame.latent);

  Snapshot lacking = prefilled;
  lacking.vBuffers.clear();
  EXPECT_THROW(engine.reset(lacking), PocketTTSError);
  EXPECT_THROW(engine.generateFrame(std::vector<float>(31, 0.0f), std::vector<float>(32, 0.0f)), PocketTTSError);
}

// A state model whose one buffer "k_cache0" has the given element type and shape.
PocketTtsStateEngine engineWithBuffer(const std::filesystem::path& folder, vesk::testing::TensorType type,
                                      const char* typeName, std::vector<std::int64_t> shape) {
  vesk::testing::OnnxGraph graph("generate");
  const std::vector<vesk::testing::Dim> dims(shape.begin(), shape.end());
  graph.input("k_cache0_in", type, dims).output("k_cache0_out", type, dims);
  // The graph just passes the state through, as the test using it calls neither prefill nor
  // generateFrame. One loaded model can therefore fill both places in the engine.
  graph.node("Identity", {"k_cache0_in"}, {"k_cache0_out"});
  vesk::testing::CompiledModelOptions options;
  options.states = {{"k_cache0", typeName, shape, "k_cache0_in", "k_cache0_out"}};
  const auto model = MLModel::load(vesk::testing::writeCompiledModel(folder, graph, options));
  return PocketTtsStateEngine({model, model}, 1);
}

TEST(PocketTtsStateEngine, StateBuffersOfAnotherTypeOrSizeAreRefused) {
  vesk::testing::TempDir dir;
  PocketTtsStateEngine wide =
      engineWithBuffer(dir / "wide.mlmodelc", vesk::testing::TensorType::Float, "Float32", {1, 512, 16, 64});
  try {
    // The engine is built outside the try block, so the refusal is expected when the buffer is
    // used, not at construction.
    wide.resetToZero();
    FAIL();
  } catch (const PocketTtsStateEngine::StateError& error) {
    EXPECT_EQ(error.kind(), PocketTtsStateEngine::StateError::Kind::unsupportedStateLayout);
    EXPECT_EQ(error.name(), "k_cache0");
  }
  EXPECT_THROW(wide.captureSnapshot(), PocketTtsStateEngine::StateError);
  PocketTtsStateEngine small =
      engineWithBuffer(dir / "small.mlmodelc", vesk::testing::TensorType::Float16, "Float16", {1, 512, 16, 32});
  try {
    small.resetToZero();
    FAIL();
  } catch (const PocketTtsStateEngine::StateError& error) {
    EXPECT_EQ(error.kind(), PocketTtsStateEngine::StateError::Kind::stateBufferMismatch);
    // The counts are elements, not bytes: 512 × 16 × 64 = 524288 against 512 × 16 × 32 = 262144.
    EXPECT_EQ(error.expected(), 524288);
    EXPECT_EQ(error.actual(), 262144);
  }
}

TEST(PocketTtsStateEngine, VoiceSnapshotsBecomeHalfPrecisionBuffers) {
  PocketTtsVoiceData voice = standInSnapshotVoice(3.5f, 2, 2);
  const Snapshot snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, 2);
  ASSERT_EQ(snapshot.kBuffers.size(), 2u);
  EXPECT_EQ(snapshot.kBuffers[1].size(), static_cast<std::size_t>(PocketTtsStateEngine::bufferCount));
  // Index 1024 begins row 1, the last of the 2 cached positions; 2048 begins row 2, which has to
  // stay zero.
  EXPECT_EQ(halfValue(snapshot.kBuffers[1][1024]), 3.5f);
  EXPECT_EQ(halfValue(snapshot.vBuffers[1][1024]), 3.5f);
  EXPECT_EQ(halfValue(snapshot.kBuffers[1][2048]), 0.0f);
  EXPECT_EQ(snapshot.position, 2.0f);

  // Returns a fixed text when nothing is thrown, so a missing error fails the comparison.
  const auto message = [](const PocketTtsVoiceCacheSnapshot& from, int layers) -> std::string {
    try {
      PocketTtsStateEngine::fp16Snapshot(from, layers);
    } catch (const PocketTTSError& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(message(*voice.cacheSnapshot, 3), "Processing failed: voice snapshot layer count 2 != model layer count 3");
  EXPECT_EQ(message(*standInSnapshotVoice(1, 1, 513).cacheSnapshot, 1),
            "Processing failed: voice snapshot seqLen 513 exceeds capacity 512");
  PocketTtsVoiceCacheSnapshot negative = *standInSnapshotVoice(1, 1, 0).cacheSnapshot;
  // Set afterwards because standInSnapshotVoice sizes its vectors from seqLen and so can't be
  // given −1.
  negative.cacheSeqLen = -1;
  EXPECT_EQ(message(negative, 1), "Processing failed: voice snapshot seqLen -1 is negative");
  PocketTtsVoiceCacheSnapshot shortLayer = *voice.cacheSnapshot;
  shortLayer.layers[0].cache.resize(100);
  // 4096 is 2 positions × 1024 values, once for keys and once for values.
  EXPECT_EQ(message(shortLayer, 2), "Processing failed: voice snapshot layer 0 has 100 floats, expected 4096");
  // Zero is the lowest length accepted: it gives full-size buffers of zeros instead of an error.
  const Snapshot empty = PocketTtsStateEngine::fp16Snapshot(*standInSnapshotVoice(1, 1, 0).cacheSnapshot, 1);
  EXPECT_EQ(empty.kBuffers[0], std::vector<std::uint16_t>(PocketTtsStateEngine::bufferCount, 0));
}

}  // namespace
}  // namespace corvane
