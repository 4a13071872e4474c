#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Corvane/TTS/Shared/SeededGaussianNoise.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/tests/TTS/StyleTTS2/StyleTTS2StandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using standin::StyleTTS2Stage;
using vesk::testing::failure;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;
using Ids = std::vector<std::int32_t>;
using Runs = std::vector<std::pair<int, int>>;

// A models root holding every stand-in, default and bucketed; the store finds it complete.
class StyleTTS2SynthesizerTest : public corvane::testing::TemporaryHomeTest {
 protected:
  StyleTTS2SynthesizerTest() { standin::writeStyleTTS2Models(folder(), true); }

  fs::path root() const { return dir.path() / "models"; }
  fs::path folder() const { return root() / "styletts2"; }
  StyleTTS2Synthesizer synthesizer() {
    auto store = std::make_shared<StyleTTS2ModelStore>(root(), MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    return StyleTTS2Synthesizer(store);
  }
  // A reference mel of `frames` frames, every value `level` (the stand-in's style is
  // level / 8).
  static std::vector<float> mel(int frames, float level) { return std::vector<float>(80 * frames, level); }
  static Ids counting(int count) {
    Ids ids(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = 17 + i % 150;
    return ids;
  }
};

TEST_F(StyleTTS2SynthesizerTest, SpeaksEachTokenForItsFramesOneFrameLateInTheBlendedStyles) {
  const StyleTTS2Synthesizer synth = synthesizer();
  // Ids 1, 3 and 5 last 2, 1 and 3 frames: 6 frames, 12 half frames of 150 samples, less the
  // 50-sample tail. Every feature is one frame late: the first frame repeats, the last goes.
  const StyleTTS2Options options{.alpha = 0.25f, .beta = 0.75f, .noiseSeed = 9};
  const std::vector<float> samples = synth.synthesize(Ids{1, 3, 5}, mel(4, -2.0f), 4, options);
  EXPECT_EQ(samples.size(), 12u * 150u - 50u);
  EXPECT_TRUE(log.contains("StyleTTS2 alignment: 3 tokens \u2192 6 frames"));
  const auto blocks = standin::decodeStyleTTS2Audio(samples);
  EXPECT_EQ(standin::styleTTS2Runs(blocks), (Runs{{1, 3}, {3, 1}, {5, 2}}));
  for (const auto& block : blocks) EXPECT_EQ(block.pitchId, block.id);  // BERT's path agrees with the text's

  // The sampler adds the first noise row and the last auxiliary row to the reference style;
  // alpha and beta weigh that against the reference in each half.
  const float reference = -2.0f / 8;
  const std::vector<float> noise = SeededGaussianNoise(9).nextGaussianArray(1280);
  const float acoustic = 0.25f * (reference + noise[0] + noise[1024]) + 0.75f * reference;
  const float prosodic = 0.75f * (reference + noise[128] + noise[1152]) + 0.25f * reference;
  for (const auto& block : blocks) {
    EXPECT_NEAR(block.acoustic, acoustic, 1e-5f);
    EXPECT_NEAR(block.prosody, prosodic, 1e-5f);
  }

  // One seed, one result; seed 0 is the generator's stand-in seed; alpha = beta = 0 is the
  // reference alone.
  EXPECT_EQ(synth.synthesize(Ids{1, 3, 5}, mel(4, -2.0f), 4, options), samples);
  EXPECT_EQ(synth.synthesize(Ids{1, 3, 5}, mel(4, -2.0f), 4, {.noiseSeed = 0}),
            synth.synthesize(Ids{1, 3, 5}, mel(4, -2.0f), 4, {.noiseSeed = 0xDEADBEEFCAFEBABEull}));
  const auto plain = standin::decodeStyleTTS2Audio(synth.synthesize(Ids{1}, mel(1, -2.0f), 1, {0, 0, 5}));
  EXPECT_FLOAT_EQ(plain.front().acoustic, reference);
  EXPECT_FLOAT_EQ(plain.front().prosody, reference);
}

TEST_F(StyleTTS2SynthesizerTest, PadsTheTokenAxisToTheDefaultOrABucket) {
  const StyleTTS2Synthesizer synth = synthesizer();
  for (int count : {20, 57, 58, 64, 256}) {
    const Ids ids = counting(count);
    const auto blocks = standin::decodeStyleTTS2Audio(synth.synthesize(ids, mel(2, 0.5f), 2, {}));
    Runs expected;
    for (const std::int32_t id : ids) expected.push_back({id, standin::styleTTS2Duration(id)});
    ++expected.front().second;
    --expected.back().second;
    if (expected.back().second == 0) expected.pop_back();
    EXPECT_EQ(standin::styleTTS2Runs(blocks), expected) << count;
    // BERT saw the ids padded with zeros to its axis, and its output was cut back.
    for (const auto& block : blocks) EXPECT_EQ(block.pitchId, block.id) << count;
  }
  EXPECT_FALSE(log.contains("Loaded bert_fp16_t128.mlmodelc"));
  EXPECT_TRUE(log.contains("Loaded bert_fp16_t64.mlmodelc"));
  EXPECT_TRUE(log.contains("Loaded fused_diffusion_sampler_fp16_t256.mlmodelc"));

  log.clear();
  EXPECT_EQ(failure([&] { synth.synthesize(counting(257), mel(1, 0), 1, {}); }),
            "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  EXPECT_EQ(failure([&] { synth.synthesize(Ids{}, mel(1, 0), 1, {}); }),
            "StyleTTS2 tokens tensor shape mismatch: expected at least 1 token, got 0");
  EXPECT_EQ(failure([&] { synth.synthesize(Ids{1}, mel(2, 0), 3, {}); }),
            "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected 80 × 3, got 160 values");
  EXPECT_FALSE(log.anyContains("StyleTTS2 alignment"));
}

TEST_F(StyleTTS2SynthesizerTest, ChecksWhatEachStageReturnsBeforeReadingIt) {
  // A duration predictor with a third output.
  OnnxGraph durations = standin::styleTTS2StageGraph(StyleTTS2Stage::durationPredictor);
  durations.output("extra", TensorType::Float, {1, 128});
  durations.node("Identity", {"s"}, {"extra"});
  fs::remove_all(folder() / "duration_predictor_fp16.mlmodelc");
  vesk::testing::writeCompiledModel(folder() / "duration_predictor_fp16.mlmodelc", durations);
  EXPECT_EQ(failure([&] {
              synthesizer().synthesize(Ids{1, 2}, mel(1, 0), 1, {});
            }),
            "StyleTTS2 duration_predictor inference failed: expected 2 outputs, got 3");

  // A reference encoder with half a style.
  OnnxGraph halfStyle("ref_encoder");
  halfStyle.input("mel", TensorType::Float, {1, 1, 80, "F"})
      .output("ref_s", TensorType::Float, {1, 128})
      .initializer(OnnxTensor::floats("ones", {1, 128}, std::vector<float>(128, 1.0f)));
  halfStyle.node("ReduceMean", {"mel"}, {"mean"}).attr("keepdims", int64_t{0});
  halfStyle.node("Mul", {"mean", "ones"}, {"ref_s"});
  standin::writeStyleTTS2Models(folder());
  fs::remove_all(folder() / "ref_encoder_fp16.mlmodelc");
  vesk::testing::writeCompiledModel(folder() / "ref_encoder_fp16.mlmodelc", halfStyle);
  EXPECT_EQ(failure([&] {
              synthesizer().synthesize(Ids{1, 2}, mel(1, 0), 1, {});
            }),
            "StyleTTS2 ref_encoder tensor shape mismatch: expected 256 values, got 128 values");

  // A decoder pre-stage with fewer than 512 channels.
  OnnxGraph narrow("decoder_pre");
  narrow.input("asr", TensorType::Float, {1, "Ct", "F"})
      .input("f0_pred", TensorType::Float, {1, "F0"})
      .input("n_pred", TensorType::Float, {1, "Nn"})
      .input("ref", TensorType::Float, {1, 128})
      .output("x_pre", TensorType::Float, {1, "Ct", "F"});
  narrow.node("Identity", {"asr"}, {"x_pre"});
  standin::writeStyleTTS2Models(folder());
  fs::remove_all(folder() / "decoder_pre_fp16.mlmodelc");
  vesk::testing::writeCompiledModel(folder() / "decoder_pre_fp16.mlmodelc", narrow);
  EXPECT_EQ(failure([&] {
              synthesizer().synthesize(Ids{1, 2}, mel(1, 0), 1, {});
            }),
            "StyleTTS2 decoder_pre tensor shape mismatch: expected 5120 values, got 10 values");
}

}  // namespace
}  // namespace corvane
