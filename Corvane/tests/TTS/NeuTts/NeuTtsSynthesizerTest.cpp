#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Corvane/tests/TTS/NeuTts/NeuTtsTestSupport.hpp"
#include "Corvane/tests/support/NeuTtsStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using neuttstest::failure;
using Ids = std::vector<std::int64_t>;
using SynthesisError = NeuTtsSynthesizer::SynthesisError;
namespace ids = standin::NeuTtsIds;

class NeuTtsSynthesizerTest : public testing::TemporaryHomeTest {
 protected:
  NeuTtsModels load(const standin::NeuTtsStandInOptions& options = {}) {
    // The files must be in place before load looks for them. A second call in the same test writes
    // to the same folder again.
    standin::writeNeuTtsAssets(dir.path() / "neutts-2e", options);
    return NeuTtsModels::load(dir.path(), {}, standin::neuTtsStandInShape());
  }
  Ids expectedCodes(const NeuTtsModels& models, const std::string& text, const std::string& emotion) {
    // Ava's file is read whichever voice the test speaks with. Her reference codes are cut off by
    // spokenCodes, but the transcript's ids stay in, so another voice matches only if its
    // transcript is the same.
    const auto reference = NeuTtsPrompt::SpeakerReference::read(models.repoDir / "samples" / "ava.json");
    return neuttstest::spokenCodes(NeuTtsPrompt::buildIds(*models.tokenizer, text, reference, emotion));
  }
};

TEST_F(NeuTtsSynthesizerTest, SpeaksThePromptThroughPrefillDecodeStateAndCodec) {
  const NeuTtsModels models = load();
  EXPECT_TRUE(log.anyContains("NeuTTS-2E assets found in cache at " + (dir.path() / "neutts-2e").string()));
  const NeuTtsSynthesizer synthesizer(models);
  // The two emotions cover both prompt layouts: one string without a marker, and two parts with a
  // marker between them.
  for (const std::string emotion : {"neutral", "happy"}) {
    const auto result = synthesizer.synthesize("hello there", "ava", emotion, 1.0f, 50, 7);
    const Ids expected = expectedCodes(models, "hello there", emotion);
    EXPECT_EQ(standin::decodeNeuTtsAudio(result.samples), expected) << emotion;
    EXPECT_EQ(result.codeCount, static_cast<std::int64_t>(expected.size()));
    // A code stands for hopLength samples, so the audio has no padding and nothing is cut at its
    // ends.
    EXPECT_EQ(result.samples.size(), expected.size() * NeuTtsConstants::hopLength);
    // The end token leads from the first step but waits for 50 draws; the draws in between
    // are byte tokens, which carry no code.
    EXPECT_EQ(result.tokenCount, NeuTtsConstants::minNewTokens + 1);
    EXPECT_GE(result.prefillSeconds, 0);
    EXPECT_GE(result.decodeSeconds, 0);
    EXPECT_GE(result.codecSeconds, 0);
  }
  // The same seed gives the same draws; seed 0 is a seed like any other.
  EXPECT_EQ(synthesizer.synthesize("hello", "ava", "neutral", 1.0f, 50, 0).samples,
            synthesizer.synthesize("hello", "ava", "neutral", 1.0f, 50, 0).samples);
}

TEST_F(NeuTtsSynthesizerTest, HalfPrecisionLogitsAndAudioReadLikeSinglePrecision) {
  const NeuTtsModels models = load({.logitsType = 10, .audioType = 10});
  // The voice is ben while the expected codes are read from ava's sample, which works because both
  // carry the same transcript.
  const auto result = NeuTtsSynthesizer(models).synthesize("hello", "ben", "neutral", 1.0f, 5, 3);
  EXPECT_EQ(standin::decodeNeuTtsAudio(result.samples), expectedCodes(models, "hello", "neutral"));
}

TEST_F(NeuTtsSynthesizerTest, GenerationRunsToTheContextEndAndTheCodecTakesEveryCode) {
  const NeuTtsModels models = load({.script = standin::NeuTtsScript::neverEnds});
  const NeuTtsSynthesizer synthesizer(models);
  // A short prompt leaves room for more than the codec's 2000 codes per call.
  const auto shortPrompt = NeuTtsPrompt::buildIds(
      *models.tokenizer, "hi", NeuTtsPrompt::SpeakerReference::read(models.repoDir / "samples/ava.json"), "neutral");
  // With topK 1 the largest logit is taken at each step, so the codes follow the model's script
  // and not the seed.
  const auto longRun = synthesizer.synthesize("hi", "ava", "neutral", 1.0f, 1, 1);
  // The prompt and the generated tokens share one context, of which one position stays unused.
  // With a context of 2048 and a prompt of 768 ids this gives 2048 - 1 - 768 = 1279.
  const std::int64_t generated = NeuTtsConstants::maxContext - 1 - static_cast<std::int64_t>(shortPrompt.size());
  EXPECT_EQ(longRun.tokenCount, generated);
  EXPECT_EQ(longRun.codeCount, generated);
  // Guards the test itself: were the run to fit into one codec call, joining the audio of several
  // calls would go untested.
  EXPECT_GT(generated, NeuTtsConstants::maxCodecCodes);
  // Decoding all samples shows that no code is lost or doubled where one codec call ends and the
  // next begins. The last code should be 2045 mod 997 = 51.
  const Ids decoded = standin::decodeNeuTtsAudio(longRun.samples);
  // An assertion and not an expectation, since back() on an empty list is undefined.
  ASSERT_EQ(static_cast<std::int64_t>(decoded.size()), generated);
  // Code = the fed token's position mod 997; the logits after position 2046 are never drawn,
  // so the last code is that of position 2045.
  EXPECT_EQ(decoded.back(), (NeuTtsConstants::maxContext - 3) % 997);

  // A full prompt of 768 ids: positions 768 to 2046, 1279 tokens.
  const auto base = static_cast<std::int64_t>(shortPrompt.size()) - 2;
  // Replaces a sample after the models were loaded, which works because synthesize reads the
  // speaker's file when it is called. The two ids taken off above are ava's own codes, so this
  // many codes fill the prompt to 768.
  standin::writeNeuTtsReference(models.repoDir / "samples/clara.json", Ids(static_cast<std::size_t>(768 - base), 1),
                                "Hi.");
  EXPECT_EQ(synthesizer.synthesize("hi", "clara", "neutral", 1.0f, 1, 1).tokenCount, 1279);
}

TEST_F(NeuTtsSynthesizerTest, FailuresNameTheirCause) {
  const NeuTtsModels models = load();
  const NeuTtsSynthesizer synthesizer(models);
  // The defaults are valid, so a call changes just the argument whose failure it is after.
  const auto synthesize = [&](std::string speaker, std::int64_t topK = 50, std::string emotion = "neutral") {
    return failure([&] { synthesizer.synthesize("hello", speaker, emotion, 1.0f, topK, 1); });
  };
  // The list of speakers is fixed and not read from the folder: ben is still offered in the next
  // message, and only speaking with him fails, naming the file.
  fs::remove(models.repoDir / "samples" / "ben.json");
  EXPECT_EQ(synthesize("Ava"), "Unknown speaker 'Ava'. Available: ava, ben, clara, dev");
  EXPECT_EQ(synthesize("ava", 0), "topK must be at least 1 (got 0)");
  // rfind with position 0 can match only at the start, so this tests for a prefix. The list of
  // emotions after it is left to the prompt tests.
  EXPECT_EQ(synthesize("ava", 50, "calm").rfind("Unknown emotion 'calm'", 0), 0u);
  EXPECT_NE(synthesize("ben").find("ben.json"), std::string::npos);

  // A tokenizer without the end token.
  nlohmann::json root = nlohmann::json::parse(std::ifstream(models.repoDir / "tokenizer.json"));
  auto& added = root["added_tokens"];
  added.erase(std::remove_if(added.begin(), added.end(),
                             [](const auto& token) { return token["content"] == "<|SPEECH_GENERATION_END|>"; }),
              added.end());
  std::ofstream(dir.path() / "no-end.json") << root.dump();
  // A copy, so that swapping the tokenizer leaves models as it was for the case below.
  NeuTtsModels noEnd = models;
  noEnd.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(dir.path() / "no-end.json");
  EXPECT_EQ(failure([&] { NeuTtsSynthesizer(noEnd).synthesize("hello", "ava", "neutral", 1.0f, 50, 1); }),
            "Special token <|SPEECH_GENERATION_END|> missing from tokenizer vocabulary");

  // Caches of another geometry than the one the models are said to have are refused before
  // anything is copied.
  NeuTtsModels standardShape = models;
  // Only the stated shape changes while the model files stay small, so the first cache output has
  // far fewer elements than the shape calls for.
  standardShape.cacheShape = NeuTtsCacheShape::standard();
  EXPECT_EQ(failure([&] { NeuTtsSynthesizer(standardShape).synthesize("hello", "ava", "neutral", 1.0f, 50, 1); }),
            "Model output 'kv_k' has 8192 elements; expected 29360128");
}

TEST_F(NeuTtsSynthesizerTest, ModelsThatSayNothingOrSpeakInDoublesFail) {
  {
    // The block ends the life of these models before the second load writes its files over theirs.
    const NeuTtsModels models = load({.script = standin::NeuTtsScript::endsAtOnce});
    EXPECT_EQ(failure([&] { NeuTtsSynthesizer(models).synthesize("hello", "ava", "neutral", 1.0f, 1, 1); }),
              "The language model produced no speech tokens");
  }
  const NeuTtsModels models = load({.logitsType = 11});
  EXPECT_EQ(failure([&] { NeuTtsSynthesizer(models).synthesize("hello", "ava", "neutral", 1.0f, 1, 1); }),
            "Model output 'unexpected dataType 65600' missing or has unexpected type");
}

TEST(NeuTtsSamplerTest, TopKDrawsFromTheLargestLogits) {
  SplitMix64 rng{0};
  // The published generator's first outputs from state 0.
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);

  // Holds a tie for the largest value and a NaN, which must not be chosen or upset the ordering.
  const std::vector<float> logits{1.0f, 3.0f, 3.0f, -2.0f, std::nanf("")};
  for (std::uint64_t seed : {0ull, 1ull, 99ull}) {
    // With one candidate left the draw has no influence, so the same index must come out for each
    // seed.
    SplitMix64 draws{seed};
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, 1.0f, std::nullopt, draws), 1);  // the smaller of equals
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, 1.0f, 1, draws), 2);             // 1 excluded
    // Temperature 0 means taking the largest logit, even with two candidates allowed; dividing by
    // it would give no usable weights.
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{1.0f, 1.5f}, 2, 0.0f, std::nullopt, draws),
              1);  // temperature 0
  }
  // Weights 1 : 3 between two candidates.
  SplitMix64 draws{5};
  int second = 0;
  // Softmax turns 0 and log 3 into weights 1 and 3, so index 1 should come up in three of four
  // draws. The third logit is outside the top two. The comparison binds tighter than +=, so a hit
  // adds 1.
  for (int i = 0; i < 4000; ++i)
    second += NeuTtsSynthesizer::sampleTopK(std::vector<float>{0.0f, std::log(3.0f), -50.0f}, 2, 1.0f, std::nullopt,
                                            draws) == 1;
  // The standard deviation for 4000 draws is about 0.007, so the tolerance is more than four of
  // them. The seed is fixed, so the outcome does not vary between runs.
  EXPECT_NEAR(second / 4000.0, 0.75, 0.03);
  // More slots than logits, and logits without a number.
  EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{2.0f}, 50, 1.0f, std::nullopt, draws), 0);
  EXPECT_EQ(failure([&] { NeuTtsSynthesizer::sampleTopK(logits, 0, 1.0f, std::nullopt, draws); }),
            "topK must be at least 1 (got 0)");
  // When NaN is all there is, no candidate remains, and the sampler reports the logits as unusable
  // instead of returning an index.
  EXPECT_EQ(
      failure([&] { NeuTtsSynthesizer::sampleTopK(std::vector<float>{std::nanf("")}, 3, 1.0f, std::nullopt, draws); }),
      "Model output 'logits' missing or has unexpected type");
}

}  // namespace
}  // namespace corvane
