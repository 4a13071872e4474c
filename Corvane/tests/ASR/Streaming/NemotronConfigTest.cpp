/*
 * Checks how the streaming engine's geometry is read from metadata.json and validated, how chunk
 * sizes map to names and folders, and how audio becomes mel tensors. Reading and validating are
 * separate steps: reading fills gaps with defaults, and validate() then refuses numbers that
 * cannot work together. The expected figures hang together through the hop of 160 samples, so a
 * chunk of 112 mel frames is 112 * 160 = 17920 samples.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

class NemotronMetadataTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file. The stream is a temporary, so it is flushed and closed at
  // the end of its statement, before fromMetadata opens the path.
  NemotronStreamingConfig read(const std::string& text) {
    std::ofstream(dir / "metadata.json") << text;
    return NemotronStreamingConfig::fromMetadata(dir / "metadata.json");
  }
  vesk::testing::TempDir dir;
};

}  // namespace

TEST_F(NemotronMetadataTest, MissingKeysFallBackToThe1120msModel) {
  // A default-constructed config and one read from an empty object differ: the first has 224 mel
  // frames a chunk (224 * 160 = 35840 samples), the second 112.
  const NemotronStreamingConfig builtIn;
  EXPECT_EQ(builtIn.chunkMelFrames, 224);
  EXPECT_EQ(builtIn.totalMelFrames, 233);
  EXPECT_EQ(builtIn.chunkSamples(), 35840);

  const NemotronStreamingConfig fallback = read("{}");
  // The aggregate is filled by position, so a field added or moved in the struct shifts these
  // values. 121 total frames are 9 carried ones plus the chunk's 112.
  const NemotronStreamingConfig expected{
      16000, 128, 112, 1120, 9, 121, 1024, 1024, 1024, 640, 2, {1, 24, 70, 1024}, {1, 24, 1024, 8}};
  EXPECT_EQ(fallback, expected);
  EXPECT_EQ(fallback.chunkSamples(), 17920);

  // The keys fall back one by one: the chunk shrinks to 56 * 160 = 8960 samples, yet the total
  // stays at the default 121 and is not worked out again as 56 + 9. Unknown keys are ignored.
  const auto partial = read(R"({"chunk_mel_frames": 56, "unknown": [1, 2]})");
  EXPECT_EQ(partial.chunkMelFrames, 56);
  EXPECT_EQ(partial.chunkSamples(), 8960);
  EXPECT_EQ(partial.totalMelFrames, 121);

  // Values of the wrong kind are ignored; integral numbers are taken however written.
  const auto odd = read(R"({"chunk_ms": "2240", "vocab_size": 10.5, "blank_idx": 512.0,
                            "cache_time_shape": [1, 24, 1024], "cache_channel_shape": [1, "24"]})");
  // A number in quotes and a fractional 10.5 give way to the defaults, while 512.0 counts as 512.
  // One bad element, "24", discards the whole channel shape.
  EXPECT_EQ(odd.chunkMs, 1120);
  EXPECT_EQ(odd.vocabSize, 1024);
  EXPECT_EQ(odd.blankIdx, 512);
  EXPECT_EQ(odd.cacheTimeShape, (std::vector<int64_t>{1, 24, 1024}));
  EXPECT_EQ(odd.cacheChannelShape, (std::vector<int64_t>{1, 24, 70, 1024}));
}

TEST_F(NemotronMetadataTest, FilesThatAreNoMetadataObject) {
  // Both texts are valid JSON, so the parser accepts them and the refusal comes from the check for
  // an object.
  for (const char* text : {"[1, 2]", "42"}) {
    try {
      read(text);
      FAIL() << text;
    } catch (const ASRError& error) {
      EXPECT_STREQ(error.what(), "ASR processing failed: Invalid metadata.json format");
    }
  }
  // Broken JSON surfaces as the parser's own exception, whereas 200 nested arrays, though well
  // formed, end in an ASRError.
  EXPECT_THROW(read(R"({"chunk_ms": 11)"), nlohmann::json::parse_error);
  EXPECT_THROW(read(std::string(200, '[') + std::string(200, ']')), ASRError);
  EXPECT_ANY_THROW(NemotronStreamingConfig::fromMetadata(dir / "absent.json"));
}

TEST_F(NemotronMetadataTest, ValidationRefusesAGeometryTheEngineCannotRun) {
  EXPECT_NO_THROW(NemotronStreamingConfig().validate());
  EXPECT_NO_THROW(read("{}").validate());
  struct Case {
    const char* metadata;
    const char* field;
  };
  // Each case spoils one key and leaves the rest at their defaults, so the message must name that
  // field. A carried cache of 200 frames fails because it exceeds the default total of 121.
  for (const Case& bad :
       {Case{R"({"chunk_mel_frames": 0})", "chunkMelFrames"}, Case{R"({"chunk_mel_frames": -112})", "chunkMelFrames"},
        Case{R"({"chunk_mel_frames": 20000000})", "chunkMelFrames"},
        Case{R"({"total_mel_frames": 0})", "totalMelFrames"}, Case{R"({"pre_encode_cache": 200})", "preEncodeCache"},
        Case{R"({"mel_features": 0})", "melFeatures"}, Case{R"({"decoder_layers": 0})", "decoderLayers"},
        Case{R"({"cache_channel_shape": [1, 0, 70, 1024]})", "cacheChannelShape"},
        Case{R"({"cache_time_shape": []})", "cacheTimeShape"}}) {
    SCOPED_TRACE(bad.metadata);
    try {
      read(bad.metadata).validate();
      FAIL() << "accepted";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
      EXPECT_NE(std::string(error.what()).find(bad.field), std::string::npos) << error.what();
    }
  }
}

TEST(NemotronChunkSizeTest, CasesRepositoriesAndFolders) {
  EXPECT_FALSE(NemotronChunkSize::fromRawValue(1000));
  // ASSERT, not EXPECT, since the next line dereferences the result.
  ASSERT_TRUE(NemotronChunkSize::fromRawValue(1120));
  EXPECT_EQ(*NemotronChunkSize::fromRawValue(1120), NemotronChunkSize::ms1120);
  EXPECT_EQ(
      NemotronChunkSize::allCases(),
      (std::vector<NemotronChunkSize>{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560}));
  EXPECT_EQ(NemotronChunkSize(NemotronChunkSize::ms560).subdirectory(), "nemotron_coreml_560ms");
  for (const NemotronChunkSize& size : NemotronChunkSize::allCases()) {
    // The repository's sub-path and the size's own subdirectory must agree. The local folder name
    // comes from the raw value, as in "nemotron-streaming/1120ms".
    EXPECT_EQ(size.repo().subPath(), size.subdirectory());
    EXPECT_EQ(size.repo().folderName(), "nemotron-streaming/" + std::to_string(size.rawValue()) + "ms");
  }
}

TEST(NemotronMelExtractorTest, ChunksBecomeBandMajorTensors) {
  const NemotronMelExtractor extractor(128);
  EXPECT_EQ(extractor.hopLength, 160);
  // The frame count is samples / 160, rounded down, plus one: 35840 gives 224 + 1 = 225, and a
  // single sample still gives one frame.
  for (auto [samples, frames] : std::vector<std::pair<std::size_t, int64_t>>{{35840, 225}, {17920, 113}, {1, 1}}) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) audio[i] = 0.2f * std::sin(0.05f * static_cast<float>(i));
    EXPECT_EQ(extractor.melSpectrogram(audio)->shape(), (std::vector<int64_t>{1, 128, frames}));
  }
  // Empty audio is no error: it yields one frame of exact zeros.
  const auto silence = extractor.melSpectrogram({});
  EXPECT_EQ(silence->shape(), (std::vector<int64_t>{1, 128, 1}));
  for (int64_t m = 0; m < 128; ++m) EXPECT_EQ(silence->value({0, m, 0}), 0.0);

  // Row m is band m's time course, as the front end computes it frame by frame.
  std::vector<float> audio(4000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
  const auto tensor = extractor.melSpectrogram(audio);
  AudioMelSpectrogram frontEnd(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                               AudioMelSpectrogram::LogFloorMode::additive, false);
  const auto frameMajor = frontEnd.computeFlatTransposed(audio, 0.0f);
  ASSERT_EQ(tensor->shape()[2], frameMajor.numFrames);
  // 4000 samples make 25 + 1 = 26 frames, so 25 is the last index. The front end stores frame
  // after frame, hence f * 128 + m, while the tensor is indexed band first. The values must match
  // exactly, without a tolerance.
  for (int64_t f : {0, 7, 25})
    for (int64_t m : {0, 40, 127})
      EXPECT_EQ(tensor->value({0, m, f}), frameMajor.mel[static_cast<std::size_t>(f * 128 + m)]);
}
