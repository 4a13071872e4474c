/*
 * Runs whole texts through the synthesizer, the model store and the manager against scripted
 * models, then decodes the audio to see which ids were spoken, in which voice and over how many
 * valid frames. Each test writes a repository below a temporary folder and then loads it, so edits
 * to the files must come before the load unless the test is about what stays in memory. Expected
 * ids come from the same text processor that synthesis is given, so the tests check the way
 * through the models and not the encoding itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Synthesizer.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3TextChunker.hpp"
#include "Corvane/tests/TTS/Supertonic3/Supertonic3StandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/Failure.hpp"

namespace corvane {
namespace {

using platform::ml::MLComputeUnits;
using Q = Supertonic3Quantization;
using vesk::testing::failure;
namespace fs = std::filesystem;

// 0.032 s × 8000 = 256 samples, a whole number of frames. The decoder steps in whole frames, so
// any other gap would shift it against the chunk that follows.
constexpr float silence = 0.032f;  // two frames of the stand-ins
constexpr int frame = standin::supertonic3SamplesPerFrame;

class Supertonic3SynthesisTest : public corvane::testing::TemporaryHomeTest {
 protected:
  fs::path models() const { return dir.path() / "models"; }
  // Store, manager and downloader are handed models(), so this name has to be the folder they look
  // for below it.
  fs::path repository() const { return models() / "supertonic-3"; }

  // The default suits tests that load the default estimator option; others pass the variant their
  // option reads. Only the styles M1 and F2 are written, so voice() can load no others.
  void writeRepository(const std::optional<std::string>& variant = "ane-int4") {
    standin::writeSupertonic3Repository(repository(), variant, standin::supertonic3TestIndexer(), {"M1", "F2"});
  }

  Supertonic3VoiceStyle voice(const std::string& name) {
    return Supertonic3ResourceDownloader::loadVoiceStyle(*Supertonic3Voice::fromRawValue(name), models());
  }

  // The ids each position of the processed chunks should speak, chunk by chunk.
  static std::vector<std::vector<std::int64_t>> expectedIds(const std::vector<std::string>& chunks,
                                                            const std::string& language) {
    // Built on the same table that writeRepository puts into unicode_indexer.json; with another
    // table the ids would not match the audio.
    const Supertonic3UnicodeProcessor processor{standin::supertonic3TestIndexer()};
    std::vector<std::vector<std::int64_t>> ids;
    for (const std::string& chunk : chunks) {
      const auto encoded = processor.encode({chunk}, {language});
      // The mask holds 1 for real positions, which come first, so their count is also the length
      // of the prefix of ids to keep.
      const auto count = std::count(encoded.mask[0][0].begin(), encoded.mask[0][0].end(), 1.0f);
      ids.emplace_back(encoded.ids[0].begin(), encoded.ids[0].begin() + count);
    }
    return ids;
  }

  // The spoken frames between silences.
  static std::vector<std::vector<standin::Supertonic3Frame>> segments(const std::vector<float>& samples) {
    // Starts with one open segment. A silent frame opens another only if the current one has
    // content, so the two frames of a gap make a single break.
    std::vector<std::vector<standin::Supertonic3Frame>> result(1);
    for (const auto& decoded : standin::decodeSupertonic3Audio(samples)) {
      // Silence decodes to level 0 and the lowest voice code is 0.25, so 0.1 separates them.
      if (decoded.level < 0.1f) {
        if (!result.back().empty()) result.emplace_back();
      } else {
        result.back().push_back(decoded);
      }
    }
    // Drops the segment left open by trailing silence, and the first one if nothing was spoken.
    if (result.back().empty()) result.pop_back();
    return result;
  }

  // Widens the ids to the type expectedIds returns, so the two vectors compare directly.
  static std::vector<std::int64_t> idsOf(const std::vector<standin::Supertonic3Frame>& frames) {
    std::vector<std::int64_t> ids;
    for (const auto& decoded : frames) ids.push_back(decoded.id);
    return ids;
  }

  std::shared_ptr<Supertonic3ModelStore> loadedStore(Supertonic3VectorEstimator option) {
    auto store = std::make_shared<Supertonic3ModelStore>(models(), MLComputeUnits::cpuOnly, option);
    // Loads at once, so tests that alter the repository do so before calling this, or afterwards
    // to show what was kept.
    store->loadIfNeeded();
    return store;
  }
};

TEST_F(Supertonic3SynthesisTest, ParagraphBecomesAWavThatSpeaksEveryChunkInTheVoice) {
  writeRepository();
  const std::string text =
      "The quick brown fox jumps over the lazy dog. It was not amused, and it said so loudly!\n\n"
      "A second paragraph follows here.";
  Supertonic3Manager manager(models(), MLComputeUnits::cpuOnly);
  manager.initialize();
  const auto result =
      manager.synthesize(text, "en", voice("F2"), 8, 1.0f, silence, Supertonic3LatentSampler::uniformSource(3));
  // The limit the manager is expected to apply for "en". The first paragraph has 86 characters and
  // splits in two, which with the second paragraph makes three chunks.
  const auto chunks = Supertonic3TextChunker::chunk(text, 70);
  ASSERT_EQ(chunks.size(), 3u);
  const auto expected = expectedIds(chunks, "en");

  const auto wav = AudioWAV::data(result.samples, manager.sampleRate(), false);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
  std::uint32_t rate = 0, dataBytes = 0;
  // In the 44-byte WAV header the sample rate sits at byte 24 and the size of the data at byte 40.
  std::memcpy(&rate, wav.data() + 24, 4);
  std::memcpy(&dataBytes, wav.data() + 40, 4);
  EXPECT_EQ(rate, 8000u);
  // Two bytes per sample. This has to hold before the loop below reads that many samples from the
  // buffer.
  ASSERT_EQ(dataBytes, result.samples.size() * 2);
  std::vector<float> read(result.samples.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    std::int16_t sample;
    std::memcpy(&sample, wav.data() + 44 + 2 * i, 2);
    // Reading back from 16 bits costs about 3e-5 per sample, or 1.2e-4 in the level after the
    // decoder's factor of 4, far below the tolerance used further down.
    read[i] = sample / 32767.0f;
  }

  const auto spoken = segments(read);
  ASSERT_EQ(spoken.size(), chunks.size());
  // Three chunks have two gaps between them and none at the ends.
  float expectedDuration = 2 * silence;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(idsOf(spoken[i]), expected[i]) << chunks[i];
    // The voice's code, and the number of valid latent frames the estimator was told.
    const float level = standin::supertonic3VoiceCode("F2") + expected[i].size() / 4096.0f;
    // 2e-3 is about 8 frames of 1/4096, while neighbouring voices differ by 0.125, so a wrong
    // voice cannot pass.
    for (const auto& decoded : spoken[i]) EXPECT_NEAR(decoded.level, level, 2e-3f);
    // One position lasts one latent frame at speed 1: 128 / 8000 = 0.016 s.
    expectedDuration += expected[i].size() * 0.016f;
  }
  EXPECT_NEAR(result.duration, expectedDuration, 1e-4f);
  // Leaves one sample of rounding for each of the three chunks.
  EXPECT_NEAR(static_cast<float>(result.samples.size()), expectedDuration * 8000, 3.0f);
}

TEST_F(Supertonic3SynthesisTest, EveryVectorEstimatorOptionSpeaksTheSameAndPadsBuckets) {
  // 55 letters make 65 positions with the tags and the full stop; at half speed 130 frames,
  // which the bucketed option pads to 256.
  const std::string text(55, 'a');
  for (const auto option : {Supertonic3VectorEstimator::aneBucketed(Q::int4),
                            Supertonic3VectorEstimator::dynamic(Q::int8), Supertonic3VectorEstimator::fp16Dynamic()}) {
    // Clears the previous option's files, so that each option has to find its own estimator and
    // cannot load a leftover.
    fs::remove_all(repository());
    writeRepository(option.downloadVariant());
    const Supertonic3Synthesizer synthesizer{AppLogger("Supertonic3Synthesizer"), loadedStore(option),
                                             Supertonic3UnicodeProcessor{standin::supertonic3TestIndexer()}};
    const auto result = synthesizer.infer(text, "en", voice("M1"), 5, 0.5f, Supertonic3LatentSampler::uniformSource(1));
    // 65 × 0.016 / 0.5 = 2.08 s, which is 16640 samples or 130 frames.
    EXPECT_NEAR(result.duration, 65 * 0.016f / 0.5f, 1e-5f);
    EXPECT_NEAR(static_cast<float>(result.samples.size()), 130.0f * frame, 1.0f);
    const auto frames = standin::decodeSupertonic3Audio(result.samples);
    ASSERT_EQ(frames.size(), 130u);
    const auto expected = expectedIds({text}, "en").front();
    for (std::size_t t = 0; t < frames.size(); ++t) {
      // The text fills the first 65 frames; the estimator pads its row with zeros, so the slower
      // half speaks id 0.
      EXPECT_EQ(frames[t].id, t < expected.size() ? expected[t] : 0) << t;
      // Exactly 130 valid frames in the latent mask, whatever the padding.
      EXPECT_NEAR(frames[t].level, standin::supertonic3VoiceCode("M1") + 130 / 4096.0f, 1e-3f) << t;
    }
  }
  // Buckets load on demand: 130 frames pass over 128 and take 256, so the smallest estimator is
  // never read.
  EXPECT_TRUE(log.contains("Loaded VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc"));
  EXPECT_FALSE(log.anyContains("VectorEstimator_L128_int4.mlmodelc"));
}

TEST_F(Supertonic3SynthesisTest, SpeedDurationsStepsAndNoise) {
  writeRepository("dyn-int4");
  const Supertonic3Synthesizer synthesizer{AppLogger("Supertonic3Synthesizer"),
                                           loadedStore(Supertonic3VectorEstimator::dynamic(Q::int4)),
                                           Supertonic3UnicodeProcessor{standin::supertonic3TestIndexer()}};
  const auto style = voice("M1");
  // "<en>a.</en>" is 11 positions: 0.176 s at pace 1. Speeds up to 0.05 all divide by 0.05.
  for (const float speed : {0.0f, -2.0f, 0.05f, 0.01f})
    EXPECT_NEAR(synthesizer.infer("a", "en", style, 1, speed).duration, 0.176f / 0.05f, 1e-4f) << speed;
  // Above the floor the speed divides as given: 0.176 / 2 = 0.088 s.
  EXPECT_NEAR(synthesizer.infer("a", "en", style, 1, 2.0f).duration, 0.088f, 1e-5f);
  // A predicted duration of 0 becomes 0.05 s: a style whose pace is 0.
  auto still = style;
  // The first value is style_dp[0, 0, 0], which the duration graph multiplies by. The change is
  // made on a copy, since the original style is used again below.
  still.dpValues[0] = 0;
  const auto shortest = synthesizer.infer("a", "en", still, 1, 1.0f);
  EXPECT_FLOAT_EQ(shortest.duration, 0.05f);
  // 0.05 s × 8000 = 400 samples need 3.125 frames, so 4 are made and the 512 samples are cut back.
  EXPECT_EQ(shortest.samples.size(), 400u);  // cut from 4 frames to 0.05 s

  // Without steps the vocoder hears the (seeded) noise itself.
  const auto noisy = synthesizer.infer("abc", "en", style, 0, 1.0f, Supertonic3LatentSampler::uniformSource(5));
  // Equal seeds must give equal samples and another seed different ones; with zero steps no
  // estimator pass wipes out the noise.
  EXPECT_EQ(noisy.samples,
            synthesizer.infer("abc", "en", style, 0, 1.0f, Supertonic3LatentSampler::uniformSource(5)).samples);
  EXPECT_NE(noisy.samples,
            synthesizer.infer("abc", "en", style, 0, 1.0f, Supertonic3LatentSampler::uniformSource(6)).samples);
  // Shows that the text is not heard without steps, so the matches in the loop below are the
  // estimator's work.
  EXPECT_NE(idsOf(standin::decodeSupertonic3Audio(noisy.samples)), expectedIds({"abc"}, "en").front());
  // One step or many land on the same speech when the steps are counted right.
  for (const int steps : {1, 2, 8})
    EXPECT_EQ(idsOf(standin::decodeSupertonic3Audio(synthesizer.infer("abc", "en", style, steps, 1.0f).samples)),
              expectedIds({"abc"}, "en").front())
        << steps;
  EXPECT_THROW(synthesizer.infer("abc", "en", style, -1, 1.0f), Supertonic3Error);
  // The first 37 characters end just after the quoted language, so the rest of the message is left
  // open.
  EXPECT_EQ(failure([&] { synthesizer.infer("abc", "zh", style, 1, 1.0f); }).substr(0, 37),
            "Supertonic3 unsupported language 'zh'");
}

TEST_F(Supertonic3SynthesisTest, AVocoderShorterThanTheDurationKeepsItsWholeOutput) {
  writeRepository("dyn-int4");
  // The swap comes before loadedStore, so the store never sees the full vocoder.
  fs::remove_all(repository() / "Vocoder.mlmodelc");
  vesk::testing::writeCompiledModel(repository() / "Vocoder.mlmodelc",
                                    standin::supertonic3StageGraph(standin::Supertonic3Stage::shortVocoder));
  const Supertonic3Synthesizer synthesizer{AppLogger("Supertonic3Synthesizer"),
                                           loadedStore(Supertonic3VectorEstimator::dynamic(Q::int4)),
                                           Supertonic3UnicodeProcessor{standin::supertonic3TestIndexer()}};
  // One sample per latent frame, where the duration asks for a frame's 128.
  const auto result = synthesizer.infer("abc", "en", voice("M1"), 1, 1.0f);
  const std::vector<std::int64_t> ids = expectedIds({"abc"}, "en").front();
  // The duration stays the predicted one although the audio is far shorter: 13 positions give
  // 0.208 s, or 1664 samples, and the vocoder returns 13.
  EXPECT_NEAR(result.duration, static_cast<float>(ids.size() * frame) / standin::supertonic3SampleRate, 1e-5f);
  std::vector<std::int64_t> spoken;
  // Each sample is the id itself as a float, so rounding recovers it and no tone has to be
  // decoded.
  for (const float sample : result.samples) spoken.push_back(std::lround(sample));
  EXPECT_EQ(spoken, ids);
}

TEST_F(Supertonic3SynthesisTest, BucketsAreChosenByLatentLengthAndKept) {
  writeRepository();
  const auto store = loadedStore(Supertonic3VectorEstimator::default_());
  // A bucket's size is inclusive: 128 still fits the first and 129 moves to 256.
  for (const auto& [length, bucket] : {std::pair{1, 128}, {128, 128}, {129, 256}, {256, 256}, {512, 512}})
    EXPECT_EQ(store->vectorEstimator(length).paddedLength, bucket) << length;
  // Length 200 takes the 256 bucket, the same one asked for again once the files are gone.
  const auto first = store->vectorEstimator(200).model;
  fs::remove_all(repository() / "VectorEstimatorVariants");
  EXPECT_EQ(store->vectorEstimator(256).model, first);  // kept: the files are not read again
  // Lengths beyond the largest bucket are refused, not cut.
  EXPECT_EQ(failure([&] { store->vectorEstimator(513); }),
            "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
            "dynamic VectorEstimator");
  // Unloading drops the models, so asking for one fails as if nothing had been loaded.
  store->unload();
  EXPECT_EQ(failure([&] { store->vocoder(); }), Supertonic3Error::notInitialized().what());
  EXPECT_EQ(store->config().ae.sampleRate, 8000);  // kept across unload
}

TEST_F(Supertonic3SynthesisTest, ConfigurationFallsBackToDefaultsWhenItDoesNotDecode) {
  writeRepository();
  // Valid JSON, but without the "ttl" object. The defaults must replace the whole configuration,
  // so the 22050 given here may not survive either.
  std::ofstream(repository() / "tts.json") << R"({"ae": {"sample_rate": 22050, "base_chunk_size": 512}})";
  const auto store = loadedStore(Supertonic3VectorEstimator::default_());
  EXPECT_EQ(store->config(), Supertonic3Config::defaults());
  // The reason in the brackets varies, so the text before and after it is checked separately.
  EXPECT_TRUE(log.anyContains("Failed to decode tts.json ("));
  EXPECT_TRUE(log.anyContains("); using compile-time defaults"));
}

TEST_F(Supertonic3SynthesisTest, LoadFailuresNameTheFile) {
  writeRepository();
  // The model's folder is there but its graph cannot be parsed, which is reported differently from
  // a graph with the wrong tensors.
  std::ofstream(repository() / "Vocoder.mlmodelc" / "model.onnx", std::ios::trunc) << "not a graph";
  Supertonic3Manager manager(models(), MLComputeUnits::cpuOnly);
  EXPECT_TRUE(
      failure([&] { manager.initialize(); }).starts_with("Supertonic3 model appears corrupted: Vocoder.mlmodelc ("));
  EXPECT_FALSE(manager.isAvailable());

  // A vocoder that speaks into another output does not load: the store names the tensor.
  fs::remove_all(repository());
  writeRepository();
  vesk::testing::OnnxGraph renamed("vocoder");
  // A valid graph whose only output is "audio" and not "wav", so parsing succeeds and the check of
  // the tensors has to catch it.
  renamed.input("latent", vesk::testing::TensorType::Float, {1, standin::supertonic3Channels, "L"})
      .output("audio", vesk::testing::TensorType::Float, {1, standin::supertonic3Channels, "L"});
  renamed.node("Identity", {"latent"}, {"audio"});
  fs::remove_all(repository() / "Vocoder.mlmodelc");
  vesk::testing::writeCompiledModel(repository() / "Vocoder.mlmodelc", renamed);
  EXPECT_EQ(failure([&] { manager.initialize(); }),
            "The model Vocoder.mlmodelc does not fit what this build feeds it and reads from it: it has no output "
            "\"wav\" (Float32) (each model's tensors: docs/model-bundles.md).");
  EXPECT_FALSE(manager.isAvailable());

  fs::remove_all(repository());
  writeRepository();
  // Parses as JSON but is an object where an array of ids is expected.
  std::ofstream(repository() / "unicode_indexer.json", std::ios::trunc) << R"({"not": "an array"})";
  EXPECT_TRUE(failure([&] { manager.initialize(); }).starts_with("Supertonic3 unicode_indexer.json load failed: "));
  EXPECT_FALSE(manager.isAvailable());
}

TEST_F(Supertonic3SynthesisTest, ManagerLifecycle) {
  writeRepository();
  Supertonic3Manager manager(models(), MLComputeUnits::cpuOnly);
  const auto style = voice("M1");
  EXPECT_FALSE(manager.isAvailable());
  // Styles are read without the manager, so voice() works before initialize, but synthesis does
  // not.
  EXPECT_EQ(failure([&] { manager.synthesize("hi", "en", style); }), Supertonic3Error::notInitialized().what());
  manager.initialize();
  // The second call must do nothing; the count of load lines below would be 2 if it read the
  // models again.
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_EQ(vesk::testing::countLinesStartingWith("", "Loaded TextEncoder.mlmodelc"), 1);
  EXPECT_TRUE(log.contains("Supertonic-3 ready (compute units: cpuOnly)"));
  // Text of nothing but white space counts as empty and is an error, not silent audio.
  EXPECT_EQ(failure([&] { manager.synthesize(" \n ", "en", style); }), Supertonic3Error::emptyText().what());
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(failure([&] { manager.synthesize("hi", "en", style); }), Supertonic3Error::notInitialized().what());
  manager.initialize();
  // Cleanup released the models, so this initialize really loads again and the count goes from 1
  // to 2.
  EXPECT_EQ(vesk::testing::countLinesStartingWith("", "Loaded TextEncoder.mlmodelc"), 2);
  EXPECT_FALSE(manager.synthesize("hi", "en", style, 2).samples.empty());
}

TEST_F(Supertonic3SynthesisTest, ChunksJoinWithSilenceAndFitTheTextPositions) {
  writeRepository();
  Supertonic3Manager manager(models(), MLComputeUnits::cpuOnly);
  manager.initialize();
  const auto style = voice("M1");
  const auto speak = [&](const std::string& text, const std::string& language, float gap) {
    return manager.synthesize(text, language, style, 2, 1.0f, gap, Supertonic3LatentSampler::uniformSource(1));
  };
  // 59 characters: one chunk of 70, two of 57 for ko and ja.
  std::string words;
  // 12 words of 4 letters and 11 spaces make 59 characters, between the limits of 57 and 70.
  for (int i = 0; i < 12; ++i) words += i ? " aaaa" : "aaaa";
  const auto single = speak(words, "en", silence);
  // Uses the limit expected for ko and ja, so that the same split can be compared with the
  // manager's.
  const auto chunks = Supertonic3TextChunker::chunk(words, 57);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(segments(single.samples).size(), 1u);
  EXPECT_NEAR(single.duration, expectedIds({words}, "en")[0].size() * 0.016f, 1e-4f);  // no silence added
  for (const char* language : {"ko", "ja"}) {
    const auto split = speak(words, language, silence);
    // Encoded once per language, because the language's tag is part of the ids.
    const auto expected = expectedIds(chunks, language);
    EXPECT_NEAR(split.duration, (expected[0].size() + expected[1].size()) * 0.016f + silence, 1e-4f);
    const auto spoken = segments(split.samples);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(idsOf(spoken[0]), expected[0]);
    EXPECT_EQ(idsOf(spoken[1]), expected[1]);
  }
  // No silence, or a negative one, joins directly and still counts in the duration.
  for (const float gap : {0.0f, -0.01f}) {
    const auto joined = speak(words, "ko", gap);
    const auto expected = expectedIds(chunks, "ko");
    // A negative gap shortens the reported duration by 0.01 s, while the sample count below stays
    // that of the two chunks alone.
    EXPECT_NEAR(joined.duration, (expected[0].size() + expected[1].size()) * 0.016f + gap, 1e-4f);
    EXPECT_NEAR(static_cast<float>(joined.samples.size()), (expected[0].size() + expected[1].size()) * 128.0f, 2.0f);
  }
  // An infinite gap has no sample count and must be refused, even though this text is a single
  // chunk with no gap to fill.
  EXPECT_THROW(speak(words, "en", INFINITY), Supertonic3Error);

  // Hangul decomposes into three scalars a syllable: chunks the chunker accepts would not
  // fit 128 positions, so they are split further and every syllable is spoken.
  std::string hangul;
  // 10 words of 5 syllables give 150 jamo, too many for one run of 128 positions even before tags
  // and spaces.
  for (int word = 0; word < 10; ++word) hangul += std::string(word ? " " : "") + "각각각각각";
  const auto spoken = segments(speak(hangul, "ko", silence).samples);
  std::size_t frames = 0;
  for (const auto& segment : spoken) {
    // At speed 1 a segment has one frame per text position, so its size shows how many positions
    // the chunk took.
    EXPECT_LE(segment.size(), 128u);
    frames += segment.size();
  }
  // 150 jamo, the tags and full stop of each piece, and the spaces inside the pieces.
  EXPECT_EQ(frames, 150 + 10 * spoken.size() + (10 - spoken.size()));
}

}  // namespace
}  // namespace corvane
