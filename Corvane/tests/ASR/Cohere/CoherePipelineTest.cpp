#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "Corvane/ASR/Cohere/CohereAsrError.hpp"
#include "Corvane/ASR/Cohere/CohereModelNames.hpp"
#include "Corvane/ASR/Cohere/CoherePipeline.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/tests/support/CohereStandIns.hpp"
#include "Corvane/tests/support/SpeechShapedRecordings.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace standin;
using CohereLanguage = CohereAsrConfig::Language;
using platform::ml::MLComputeUnits;

class CoherePipelineTest : public ::testing::Test {
 protected:
  CoherePipeline::LoadedModels load(const CohereStandInOptions& options = {}) {
    writeCohereBundle(dir.path(), options);
    return CoherePipeline::loadModels(dir.path(), dir.path(), dir.path(), options.variant, MLComputeUnits::cpuOnly);
  }
  CoherePipeline::TranscriptionResult transcribe(const std::vector<float>& audio,
                                                 const CoherePipeline::LoadedModels& models, int maxNewTokens = 200) {
    return pipeline.transcribe(audio, models, CohereLanguage::english, maxNewTokens, 1.0f, 0);
  }

  vesk::testing::TempDir dir;
  CoherePipeline pipeline{std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere())};
};

TEST_F(CoherePipelineTest, TranscribesTonesWithEitherDecoderAndCacheType) {
  const auto tones = cohereToneSequence(8000, 15 * 16000, 4480);
  const auto audio = cohereAudio(15 * 16000, tones);
  for (const CohereStandInOptions options :
       {CohereStandInOptions{}, CohereStandInOptions{CohereDecoderVariant::v1, vesk::testing::TensorType::Float}}) {
    SCOPED_TRACE(cohereDecoderVariantName(options.variant));
    const auto models = load(options);
    // The stand-ins fit what the bundle plan says of the real models.
    const ModelBundlePlan plan = CohereModels::bundlePlan(options.variant);
    plan.file("Encoder").contract->check(models.encoder->modelDescription(), "encoder");
    plan.file("Decoder").contract->check(models.decoder->modelDescription(), "decoder");
    const auto result = pipeline.transcribeLong(audio, models, CohereLanguage::english, 200, 1.0f, 0);
    EXPECT_EQ(result.text, cohereExpectedText(tones));
    EXPECT_EQ(result.tokenIds.size(), tones.size());
    EXPECT_GT(result.encoderSeconds, 0);
    EXPECT_GT(result.decoderSeconds, 0);
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
  }
}

TEST_F(CoherePipelineTest, TheTokenBudgetAndTheShortestAudio) {
  const auto models = load();
  const auto tones = cohereToneSequence(8000, 10 * 16000, 4480);
  const auto audio = cohereAudio(10 * 16000, tones);
  // No new tokens asked: the ten prompt steps give the first id alone.
  EXPECT_EQ(transcribe(audio, models, 0).tokenIds.size(), 1u);
  EXPECT_EQ(transcribe(audio, models, 4).tokenIds.size(), 5u);
  EXPECT_TRUE(transcribe(audio, models, -10).tokenIds.empty());

  EXPECT_THROW(
      {
        try {
          transcribe(std::vector<float>(159, 0.0f), models);
        } catch (const CohereAsrError& error) {
          EXPECT_STREQ(error.what(), "Invalid input: Audio too short to extract mel features");
          throw;
        }
      },
      CohereAsrError);
  EXPECT_TRUE(transcribe(cohereAudio(160, {}), models).tokenIds.empty());
}

// 125 tones in 35 s: more than the 99 ids the decoder's 108 positions allow. The window
// is decoded again as two halves, so the tones after the 99th are not lost.
TEST_F(CoherePipelineTest, AWindowWhoseSpeechFillsThePositionsIsDecodedInHalves) {
  const auto models = load();
  const auto tones = cohereToneSequence(2000, CohereAsrConfig::maxSamples, 4480);
  ASSERT_GT(tones.size(), 120u);
  const auto result = transcribe(cohereAudio(CohereAsrConfig::maxSamples, tones), models);
  EXPECT_EQ(result.text, cohereExpectedText(tones));
}

// Ten minutes: every tone once, in order, from all of the audio. The windows mostly share
// seven tones; at one seam they share two, which no run of four confirms.
TEST_F(CoherePipelineTest, TenMinutesLoseAndRepeatNothing) {
  const auto models = load();
  const int64_t total = 600 * 16000;
  auto tones = cohereToneSequence(3000, total - 4000, 11200);
  int kept = 0;
  std::erase_if(tones, [&](const CohereTone& tone) {
    return tone.start > 1440000 && tone.start < 1520000 - cohereToneSamples && ++kept > 2;
  });
  const auto result = transcribe(cohereAudio(total, tones), models);
  EXPECT_EQ(result.text, cohereExpectedText(tones));
}

// Two windows, [0, 35) and [30, 65) s: speech that repeats matches at many places, and
// the pace says how many tokens the 5 s both heard hold.
TEST_F(CoherePipelineTest, RepeatedSpeechIsJoinedWhereTheWindowsMeet) {
  const auto models = load();
  const auto spoken = [](int count, int64_t first, int64_t spacing, const std::vector<int>& channels) {
    std::vector<CohereTone> tones;
    for (int n = 0; n < count; ++n) tones.push_back({first + n * spacing, channels[static_cast<std::size_t>(n % 2)]});
    return tones;
  };
  const int64_t total = CohereAsrConfig::maxSamples + CohereAsrConfig::chunkHopSamples;
  const struct {
    const char* name;
    std::vector<CohereTone> tones;
  } cases[] = {
      // 43 tones in each window, 6 of them in both. (A tone that sounds alone all the
      // time is no token for the stand-in encoder, which finds tones in the normalised
      // spectrogram.)
      {"two words in turn", spoken(80, 3000, 13000, {3, 7})},
      // The last tone is cut by the first window's end, and nothing follows it.
      {"a word at the seam", spoken(44, 558720 - 43 * 12900, 12900, {3, 7})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto result = transcribe(cohereAudio(total, test.tones), models);
    EXPECT_EQ(result.tokenIds.size(), test.tones.size());
    EXPECT_EQ(result.text, cohereExpectedText(test.tones));
  }
}

// Distinct words, however densely spoken inside the 5 s two windows share ([30, 35) s)
// and outside them, are joined exactly where the ids line up.
TEST_F(CoherePipelineTest, DistinctWordsAreJoinedExactlyAtAnyDensity) {
  const auto models = load();
  const int64_t total = CohereAsrConfig::maxSamples + CohereAsrConfig::chunkHopSamples;
  const int64_t sharedFrom = CohereAsrConfig::chunkHopSamples, sharedTo = CohereAsrConfig::maxSamples;
  const struct {
    int64_t outside, inside;  // samples between tone starts
  } paces[] = {{24000, 5600}, {24000, 4000}, {16000, 3600}, {5600, 24000}, {4000, 24000}, {3600, 16000}};
  for (const auto& pace : paces) {
    SCOPED_TRACE(::testing::Message() << "a word every " << pace.outside << " samples, every " << pace.inside
                                      << " in the shared 5 s");
    std::vector<int64_t> starts;
    const auto say = [&](int64_t from, int64_t to, int64_t spacing) {
      for (int64_t start = from; start + cohereToneSamples <= to; start += spacing) starts.push_back(start);
    };
    say(3000, sharedFrom - 1000, pace.outside);
    say(sharedFrom + 1000, sharedTo - 1000, pace.inside);
    say(sharedTo + 1000, total - 1000, pace.outside);
    const auto tones = cohereToneSequence(starts);
    const auto result = transcribe(cohereAudio(total, tones), models);
    EXPECT_EQ(result.tokenIds.size(), tones.size());
    EXPECT_EQ(result.text, cohereExpectedText(tones));
  }
}

// One word said over and over, or two in turn, at the paces the stand-in encoder hears
// them (one word every 21,000 samples or more, two every 11,000): the ids cannot tell
// where the windows meet, and the pace says how many words they share, to within one.
TEST_F(CoherePipelineTest, RepeatedWordsAtAnEvenPaceAreJoinedByThePace) {
  const auto models = load();
  const int64_t total = CohereAsrConfig::maxSamples + CohereAsrConfig::chunkHopSamples;
  const struct {
    std::vector<int> channels;
    int64_t spacing, first;
  } paces[] = {{{3}, 21000, 5000},     {{3}, 28000, 2000},     {{3}, 36000, 11000},   {{3}, 48000, 30000},
               {{3}, 64000, 9000},     {{3, 7}, 11000, 3000},  {{3, 7}, 16000, 7000}, {{3, 7}, 24000, 1000},
               {{3, 7}, 32000, 20000}, {{3, 7}, 44000, 14000}, {{3, 7}, 64000, 40000}};
  for (const auto& pace : paces) {
    SCOPED_TRACE(::testing::Message() << pace.channels.size() << " word(s) every " << pace.spacing << " samples from "
                                      << pace.first);
    std::vector<CohereTone> tones;
    for (int64_t start = pace.first; start + cohereToneSamples < total; start += pace.spacing)
      tones.push_back({start, pace.channels[tones.size() % pace.channels.size()]});
    const auto result = transcribe(cohereAudio(total, tones), models);
    std::vector<int> said;
    for (const CohereTone& tone : tones) said.push_back(cohereFirstWordToken + tone.channel);
    EXPECT_LE(StringUtils::levenshteinDistance(result.tokenIds, said), 1)
        << said.size() << " said, " << result.tokenIds.size() << " heard";
  }
}

// The shared 5 s ([30, 35) s) are silent, and the words just before them are said again,
// or nearly, just after them: the windows share no word there.
TEST_F(CoherePipelineTest, ASilentSharedStretchSharesNoWords) {
  const auto models = load();
  const int64_t total = CohereAsrConfig::maxSamples + CohereAsrConfig::chunkHopSamples;
  const struct {
    std::vector<int> before, after;
  } phrases[] = {{{1, 2, 3}, {1, 2, 9}}, {{1, 3}, {1, 9}}, {{1}, {1}}, {{1, 2, 3}, {1, 2, 3}}};
  for (const auto& phrase : phrases) {
    std::vector<CohereTone> tones;
    for (int n = 0; n < 12; ++n) tones.push_back({12000 + n * 32000, 4 + n % 10});
    for (std::size_t k = 0; k < phrase.before.size(); ++k)
      tones.push_back({CohereAsrConfig::chunkHopSamples - 8000 - static_cast<int64_t>(phrase.before.size() - k) * 9000,
                       phrase.before[k]});
    for (std::size_t k = 0; k < phrase.after.size(); ++k)
      tones.push_back({CohereAsrConfig::maxSamples + 4000 + static_cast<int64_t>(k) * 9000, phrase.after[k]});
    for (int n = 0; n < 8; ++n) tones.push_back({CohereAsrConfig::maxSamples + 40000 + n * 32000, 14 - n % 10});
    SCOPED_TRACE(cohereExpectedText(tones));
    EXPECT_EQ(transcribe(cohereAudio(total, tones), models).text, cohereExpectedText(tones));
  }
}

// Speech-shaped recordings of 2 to 4 windows on the stand-ins (a tone of 160 ms a word,
// a word the start of a window cuts heard or not): no seam is off by more than a word.
TEST_F(CoherePipelineTest, SpeechShapedRecordingsAreJoinedWithinAWordASeam) {
  const auto models = load();
  const corvane::testing::SpeechShape shape{.windowSamples = CohereAsrConfig::maxSamples,
                                            .hopSamples = CohereAsrConfig::chunkHopSamples,
                                            .vocabulary = cohereChannels,
                                            .shortestWord = cohereToneSamples,
                                            .longestWord = cohereToneSamples,
                                            .shortestGap = 2400,
                                            .longestGap = 16000};
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    const auto recording = corvane::testing::speechShapedRecording(shape, 2 + static_cast<int>(seed % 3), random);
    std::vector<CohereTone> tones;
    for (const auto& word : recording.words) tones.push_back({word.start, word.id - 1});
    std::vector<int> heard = transcribe(cohereAudio(recording.totalSamples, tones), models).tokenIds;
    for (int& id : heard) id -= cohereFirstWordToken - 1;
    const auto errors = corvane::testing::errorsBySeam(heard, recording.words, recording.seams);
    for (std::size_t k = 0; k < errors.size(); ++k)
      EXPECT_LE(errors[k], 1) << "recording " << seed << ", the seam at sample " << recording.seams[k];
  }
}

TEST_F(CoherePipelineTest, LoadingFailures) {
  writeCohereBundle(dir.path(), {.variant = CohereDecoderVariant::v1});
  try {
    CoherePipeline::loadModels(dir.path(), dir.path(), dir.path(), CohereDecoderVariant::v2, MLComputeUnits::cpuOnly);
    FAIL() << "no error";
  } catch (const CohereAsrError& error) {
    EXPECT_EQ(error.kind(), CohereAsrErrorKind::modelNotFound);
    EXPECT_EQ(std::string(error.what()), "Model not found: Decoder not found at " +
                                             (dir / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                             " (variant: v2).");
  }

  // A decoder without key and value cache inputs.
  const fs::path other = dir / "plain";
  writeCohereBundle(other);
  vesk::testing::writeCompiledModel(other / "cohere_decoder_cache_external_v2.mlmodelc", cohereEncoderGraph());
  try {
    CoherePipeline::loadModels(other, other, other, CohereDecoderVariant::v2, MLComputeUnits::cpuOnly);
    FAIL() << "no error";
  } catch (const CohereAsrError& error) {
    EXPECT_EQ(error.kind(), CohereAsrErrorKind::decodingFailed);
  }

  // The decoder where the encoder belongs: refused at load, naming what it lacks.
  const fs::path swapped = dir / "swapped";
  writeCohereBundle(swapped);
  fs::remove_all(swapped / ModelNames::CohereTranscribe::encoderCompiledFile);
  vesk::testing::writeCompiledModel(swapped / ModelNames::CohereTranscribe::encoderCompiledFile, cohereDecoderGraph());
  try {
    CoherePipeline::loadModels(swapped, swapped, swapped, CohereDecoderVariant::v2, MLComputeUnits::cpuOnly);
    FAIL() << "no error";
  } catch (const DownloadError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The model cohere_encoder.mlmodelc does not fit what this build feeds it and reads from it: it has no "
              "input \"input_features\" (Float32 [1, 128, 3500]) (each model's tensors: docs/model-bundles.md).");
  }
}

// The two decoders share their tensors but not the self-attention mask: v2 takes all 108
// positions, v1 a mask that grows by one position each step.
TEST_F(CoherePipelineTest, ADecoderOfTheOtherVariantIsRefusedAtLoad) {
  writeCohereBundle(dir.path(), {.variant = CohereDecoderVariant::v1});
  const fs::path v1Decoder = dir / cohereDecoderCompiledFileName(CohereDecoderVariant::v1);
  fs::remove_all(v1Decoder);
  vesk::testing::writeCompiledModel(v1Decoder, cohereDecoderGraph({.variant = CohereDecoderVariant::v2}));
  try {
    CoherePipeline::loadModels(dir.path(), dir.path(), dir.path(), CohereDecoderVariant::v1, MLComputeUnits::cpuOnly);
    FAIL() << "a v2 decoder loaded as v1";
  } catch (const DownloadError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The model cohere_decoder_cache_external.mlmodelc does not fit what this build feeds it and reads from "
              "it: its \"attention_mask\" (Float16 [1, 1, 1, filled]) has the shape [1, 1, 1, 108] (each model's "
              "tensors: docs/model-bundles.md).");
  }
}

TEST_F(CoherePipelineTest, VocabularyForms) {
  std::ofstream(dir / "vocab.json") << R"({"5": "a", "+6": "b", "-1": "c", "x": "d"})";
  const auto vocabulary = CohereModels::loadVocabulary(dir.path());
  EXPECT_EQ(vocabulary, (CohereVocabulary{{5, "a"}, {6, "b"}, {-1, "c"}}));
  for (const char* text : {R"(["a", "b"])", R"({"1": 2})"}) {
    std::ofstream(dir / "vocab.json") << text;
    try {
      CohereModels::loadVocabulary(dir.path());
      FAIL() << text;
    } catch (const CohereAsrError& error) {
      EXPECT_STREQ(error.what(), "Model not found: Invalid vocab.json format");
    }
  }
  std::ofstream(dir / "vocab.json") << "{";
  EXPECT_ANY_THROW(CohereModels::loadVocabulary(dir.path()));
}

TEST(CohereModelNamesTest, TheRequiredSetsComeFromTheBundlePlans) {
  EXPECT_EQ(ModelNames::CohereTranscribe::requiredModels(),
            (NameSet{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}));
  EXPECT_EQ(ModelNames::CohereTranscribe::requiredModelsLegacy(),
            (NameSet{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}));
  EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::cohereTranscribeCoreml, std::nullopt),
            ModelNames::CohereTranscribe::requiredModels());
}

}  // namespace
}  // namespace corvane
