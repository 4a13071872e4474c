#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelStore.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsSynthesizer.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsStandIns.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsTestSupport.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

using luxtts_test::failure;

// A 24 kHz prompt: two tones of amplitude `level`, whose root-mean-square level is `level`.
std::vector<float> prompt(std::size_t count, double level) {
  // A sine of amplitude `level` has a mean square of level² ÷ 2. Both tones run whole cycles in a
  // second, so over 24000 samples the two halves add up to level².
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double time = static_cast<double>(i) / 24000;
    samples[i] = static_cast<float>(
        level * (std::sin(2 * std::numbers::pi * 220 * time) + std::sin(2 * std::numbers::pi * 1330 * time)));
  }
  return samples;
}

// What the stand-in flow decoder reads of the prompt: the mean of the scaled mel rows over
// all 1024 × 100 slots.
double promptTrace(const std::vector<float>& samples) {
  // The factor 0.1 is the scale the features carry when they reach the flow decoder. The sum
  // covers the prompt's own rows, while the divisor counts all slots, because the rest of the
  // condition is zero and still enters the mean.
  const Matrix<float> mel = LuxTtsMelExtractor().extract(samples);
  double sum = 0;
  for (std::size_t f = 0; f < mel.rows(); ++f)
    for (std::size_t band = 0; band < 100; ++band) sum += mel(f, band) * 0.1;
  return sum / (1024.0 * 100);
}

class LuxTtsSynthesizerTest : public ::testing::Test {
 protected:
  LuxTtsSynthesizerTest() { standin::writeLuxTtsRepository(models / "luxtts", "gpu", standin::luxTtsTokens({"a"})); }

  LuxTtsSynthesizer loaded() {
    // The store is shared with the returned synthesizer, which keeps it alive after this function
    // ends.
    auto store = std::make_shared<LuxTtsModelStore>(models, "gpu", MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    return {.store = store};
  }

  vesk::testing::TempDir dir;
  // Built from `dir`, so it has to be declared after it; members are initialised in declaration
  // order, before the constructor body writes here.
  fs::path models = dir / "models";
  vesk::testing::LogCapture log{"LuxTtsSynthesizer"};
};

TEST_F(LuxTtsSynthesizerTest, TheAudioSpeaksEachFramesTokenAndCarriesThePrompt) {
  const LuxTtsSynthesizer synthesizer = loaded();
  // Ten different ids, so a frame that speaks the wrong token cannot go unnoticed.
  const std::vector<std::int64_t> promptIds{1, 2, 3, 4}, textIds{5, 6, 7, 8, 9, 10};
  const std::vector<float> audio = prompt(24000, 0.15);  // above 0.1: used as it is
  const LuxTtsSynthesisResult result = synthesizer.synthesize(promptIds, textIds, audio, 1.0f, 42);
  // 94 prompt frames over 4 tokens: 141 frames for 6 tokens; the vocoder of 282 frames.
  EXPECT_EQ(result.promptFrames, 94);
  EXPECT_EQ(result.generatedFrames, 141);
  EXPECT_EQ(result.featuresLength, 235);
  EXPECT_EQ(result.sampleRate, 48000);
  // 141 generated frames leave 140 in the audio, 140 × 512 = 71680 samples.
  ASSERT_EQ(result.samples.size(), 140u * 512);  // the last generated frame is not kept
  EXPECT_TRUE(log.contains("LuxTTS synth: prompt 94 frames, generated 141 frames (bucket 282), 71680 samples @48kHz"));

  // 235 frames over 10 tokens: 23 each, the last 5 frames on the pad slot.
  const std::vector<std::int64_t> ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const auto frames = standin::decodeLuxTtsAudio(result.samples);
  ASSERT_EQ(frames.size(), 140u);
  const double trace = promptTrace(audio);
  for (std::size_t j = 0; j < frames.size(); ++j) {
    // The audio starts after the 94 prompt frames. Frame 94 falls in slot 94 ÷ 23 = 4 and speaks
    // id 5, the first text token; frames 230 to 233 are silent, and frame 234 is the one not kept.
    const std::size_t frame = 94 + j;
    const int expected = frame < 230 ? static_cast<int>(ids[frame / 23]) : -1;
    EXPECT_EQ(frames[j].id, expected) << "frame " << frame;
    EXPECT_NEAR(frames[j].trace, trace, 1e-4) << "frame " << frame;
  }
  // The same seed has to reproduce the samples exactly, without a tolerance.
  EXPECT_EQ(synthesizer.synthesize(promptIds, textIds, audio, 1.0f, 42).samples, result.samples);
}

TEST_F(LuxTtsSynthesizerTest, AQuietPromptIsRaisedForItsFeaturesAndTheOutputLoweredToMatch) {
  const LuxTtsSynthesizer synthesizer = loaded();
  const std::vector<float> quiet = prompt(24000, 0.05);
  const auto result = synthesizer.synthesize({1, 2, 3, 4}, {5, 6, 7}, quiet, 1.0f, 1);
  // A level of 0.05 is raised to 0.1, so the features are those of the prompt at twice its volume.
  // The output is then halved, which is why the expected trace is divided by 2.
  std::vector<float> doubled = quiet;
  for (float& sample : doubled) sample *= 2;
  const double trace = promptTrace(doubled);
  const auto frames = standin::decodeLuxTtsAudio(result.samples);
  ASSERT_FALSE(frames.empty());
  EXPECT_NEAR(frames[0].trace, trace / 2, 1e-4);
  float peak = 0;
  for (const float sample : result.samples) peak = std::max(peak, std::abs(sample));
  // The tone's 0.5 and the level of a quarter of the trace add up at the crest, and the gain of
  // one half applies to both.
  EXPECT_NEAR(peak, 0.5 * (0.5 + std::abs(trace) / 4), 1e-3);

  const std::vector<float> loud = prompt(24000, 0.2);  // left as it is
  const auto loudFrames =
      standin::decodeLuxTtsAudio(synthesizer.synthesize({1, 2, 3, 4}, {5, 6, 7}, loud, 1, 1).samples);
  EXPECT_NEAR(loudFrames[0].trace, promptTrace(loud), 1e-4);
}

TEST_F(LuxTtsSynthesizerTest, TheSmallestVocoderThatHoldsTheFramesIsUsed) {
  const LuxTtsSynthesizer synthesizer = loaded();
  const std::vector<float> audio = prompt(24000, 0.15);  // 94 frames, one prompt token
  struct Case {
    float speed;
    std::int64_t generated;
    int bucket;
  };
  // One token on either side makes the estimate 94 ÷ speed. 94.0f / 282 is stored slightly above
  // one third, so the quotient stays just under 282 and rounds up to it; 282.5 and 554.5 round up
  // to 283 and 555.
  for (const Case& c : {Case{94.0f / 282, 282, 282}, Case{94.0f / 282.5f, 283, 555}, Case{94.0f / 554.5f, 555, 555}}) {
    // The last two cases share bucket 555, so a line left from the one before could satisfy the
    // check.
    log.clear();
    const auto result = synthesizer.synthesize({1}, {2}, audio, c.speed, 1);
    EXPECT_EQ(result.generatedFrames, c.generated) << c.speed;
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>((c.generated - 1) * 512));
    EXPECT_TRUE(log.anyContains("(bucket " + std::to_string(c.bucket) + ")")) << c.speed;
  }
  // 556 generated frames and 94 of the prompt make 650, well inside 1024, so the vocoder's limit
  // is the one that refuses.
  EXPECT_EQ(failure([&] { synthesizer.synthesize({1}, {2}, audio, 94.0f / 555.5f, 1); }),
            "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder "
            "bucket (555)");
  // A prompt beyond 5 s is used for its first 5 s.
  EXPECT_EQ(synthesizer
                .synthesize(std::vector<std::int64_t>(100, 1), std::vector<std::int64_t>(50, 2), prompt(300000, 0.15),
                            1.0f, 1)
                .promptFrames,
            469);
}

TEST_F(LuxTtsSynthesizerTest, BadInputIsRefusedInOrder) {
  const LuxTtsSynthesizer synthesizer = loaded();
  const std::vector<float> second = prompt(24000, 0.15);
  const std::vector<float> longest = prompt(120000, 0.15);
  const std::vector<float> nothing;
  const std::vector<float> silence(24000, 0.0f);
  std::vector<float> broken = second;
  // One infinite sample among 24000 is enough for a refusal.
  broken[5] = std::numeric_limits<float>::infinity();
  const std::vector<std::int64_t> one{1}, none;
  // `audio` points at the vectors above, which therefore have to outlive the table.
  struct Case {
    std::vector<std::int64_t> promptIds, textIds;
    const std::vector<float>* audio;
    float speed;
    std::string error;
  };
  // Several rows hold more than one fault and expect the one checked first: missing ids come
  // before missing samples, and missing samples before a speed of 0. With 100 prompt tokens and
  // one text token the estimate is 94 ÷ 100, rounded up to 1 frame. The total of 95 frames is also
  // too few for 101 tokens, but the short text is reported first. The 469 frames of `longest` over
  // one token give 938 for two, 1407 in all.
  const std::vector<Case> cases{
      {none, none, &nothing, 1, "LuxTTS tokenizer failure: prompt produced no tokens"},
      {one, none, &nothing, 1, "LuxTTS tokenizer failure: text produced no tokens"},
      {one, one, &nothing, 0, "LuxTTS prompt audio invalid: no samples"},
      {one, one, &second, 0, "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
      {one, one, &second, -1.5f, "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)"},
      {one, one, &second, std::nanf(""), "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
      {one, one, &second, std::numeric_limits<float>::infinity(),
       "LuxTTS prompt audio invalid: speed must be finite (got inf)"},
      {one, one, &silence, 1, "LuxTTS prompt audio invalid: prompt audio is silent"},
      {one, one, &broken, 1, "LuxTTS prompt audio invalid: prompt audio holds samples that are not finite numbers"},
      {std::vector<std::int64_t>(255, 1), one, &second, 1,
       "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
      // 255 ids pass the token check: 94 frames cannot hold them.
      {std::vector<std::int64_t>(250, 1), std::vector<std::int64_t>(5, 1), &second, 1,
       "LuxTTS duration estimate is degenerate: features length 96 < token count 255 yields < 1 frame per token, "
       "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
      {one,
       {1, 2},
       &longest,
       1,
       "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1407 > 1024 frames (shorter text or "
       "shorter prompt required)"},
      {std::vector<std::int64_t>(100, 1), one, &second, 1,
       "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
      {one,
       {std::int64_t{1} << 40},
       &second,
       1,
       "LuxTTS tokenizer failure: token id 1099511627776 does not fit a 32-bit integer"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure([&] { synthesizer.synthesize(c.promptIds, c.textIds, *c.audio, c.speed, 1); }), c.error);
  // These two lengths sit on either side of the shortest prompt that yields a mel frame.
  const std::vector<float> short127(127, 0.5f), short128(128, 0.5f);
  EXPECT_EQ(failure([&] { synthesizer.synthesize(one, one, short127, 1, 1); }),
            "LuxTTS prompt audio invalid: prompt too short for one mel frame");
  // 128 samples are one frame: far too few for 2 generated frames from one token.
  EXPECT_EQ(failure([&] { synthesizer.synthesize(one, one, short128, 1, 1); }),
            "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short");
  // The synthesizer's log stays empty, so a refused input leaves no line that looks like a
  // finished synthesis.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LuxTtsSynthesizerTest, MissingModelsAndUnreadableOutputsNameTheirStage) {
  const std::vector<float> audio = prompt(24000, 0.15);
  // A synthesizer without a store and one whose store was never loaded give the same message.
  EXPECT_EQ(failure([&] { LuxTtsSynthesizer{}.synthesize({1}, {2}, audio, 1, 1); }),
            "LuxTTS is not initialized. Call initialize() first.");
  LuxTtsSynthesizer unloaded{.store = std::make_shared<LuxTtsModelStore>(models, "gpu")};
  EXPECT_EQ(failure([&] { unloaded.synthesize({1}, {2}, audio, 1, 1); }),
            "LuxTTS is not initialized. Call initialize() first.");

  // A flow decoder that returns its velocity as 16-bit floats.
  fs::remove_all(models / "luxtts/gpu/FmDecoder.mlmodelc");
  // The replacement has to be in place before loaded() opens the folder. Loading accepts the
  // 16-bit output, and the refusal comes when the first step reads it.
  vesk::testing::writeCompiledModel(models / "luxtts/gpu/FmDecoder.mlmodelc",
                                    standin::luxTtsStageGraph(standin::LuxTtsStage::fmDecoder, true));
  const LuxTtsSynthesizer synthesizer = loaded();
  // The same counts as in the first test, 94 prompt frames and 141 generated, explain the 235 rows
  // named in the message. The strides are those of the full buffer, 1024 × 100 = 102400 values.
  EXPECT_EQ(failure([&] {
              synthesizer.synthesize({1, 2, 3, 4}, {5, 6, 7, 8, 9, 10}, audio, 1, 1);
            }),
            "LuxTTS inference failed at FmDecoder step 0: unexpected output layout: shape [1, 1024, 100] strides "
            "[102400, 100, 1] dtype 65552 for 235\u00d7100 read");
}

}  // namespace
}  // namespace corvane
