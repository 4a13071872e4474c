/*
 * Pins down the plain data side of Supertonic-3: voice names, estimator variants, error texts, the
 * configuration JSON and voice style files. Nothing here touches a hub or runs a model. The voice
 * style tests write small JSON files into a temporary folder and read them back through the
 * loader, while the other tests work on values in memory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Formats.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Corvane/tests/TTS/Supertonic3/Supertonic3StandIns.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using standin::supertonic3StyleJson;

// Two lookups with different strictness: fromName() ignores case, fromRawValue() wants the exact
// upper-case name. Both answer nullopt for a name they do not accept.
TEST(Supertonic3Formats, VoicesAreNamedInUpperCaseAndFoundInAnyCase) {
  EXPECT_EQ(Supertonic3Voice::fromName("m3"), Supertonic3Voice(Supertonic3Voice::m3));
  EXPECT_EQ(Supertonic3Voice::fromRawValue("m3"), std::nullopt);
  EXPECT_EQ(Supertonic3Voice::fromRawValue("M3"), Supertonic3Voice(Supertonic3Voice::m3));
  EXPECT_EQ(Supertonic3Voice::fromName("x9"), std::nullopt);
  EXPECT_EQ(Supertonic3Voice(Supertonic3Voice::f2).fileName(), "voice_styles/F2.json");
  EXPECT_EQ(Supertonic3Voice::default_().rawValue(), "M1");
  std::vector<std::string> names;
  // The comparison covers the order as well, so moving a voice within allCases() fails here.
  for (const Supertonic3Voice voice : Supertonic3Voice::allCases()) names.push_back(voice.rawValue());
  EXPECT_EQ(names, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}));
}

TEST(Supertonic3Formats, VectorEstimatorVariants) {
  using Q = Supertonic3Quantization;
  // The variant string selects what is downloaded, so these values have to match the names used in
  // the repository.
  EXPECT_EQ(Supertonic3VectorEstimator::default_().downloadVariant(), "ane-int4");
  EXPECT_EQ(Supertonic3VectorEstimator::dynamic(Q::int8).downloadVariant(), "dyn-int8");
  // The fp16 estimator has no variant string; nullopt is a valid answer here, not an error.
  EXPECT_EQ(Supertonic3VectorEstimator::fp16Dynamic().downloadVariant(), std::nullopt);
  EXPECT_EQ(Supertonic3VectorEstimator::dynamic(Q::int6), Supertonic3VectorEstimator::dynamic(Q::int6));
  // Equality looks at both parts: the same int6 differs between dynamic and bucketed, and the same
  // dynamic kind differs between int6 and int4.
  EXPECT_NE(Supertonic3VectorEstimator::dynamic(Q::int6), Supertonic3VectorEstimator::aneBucketed(Q::int6));
  EXPECT_NE(Supertonic3VectorEstimator::dynamic(Q::int6), Supertonic3VectorEstimator::dynamic(Q::int4));
  EXPECT_EQ(Supertonic3QuantizationInfo::fromRawValue("int6"), Q::int6);
  EXPECT_EQ(Supertonic3QuantizationInfo::fromRawValue("INT6"), std::nullopt);
}

TEST(Supertonic3Formats, ErrorDescriptions) {
  // The texts are compared whole, so adding or reordering a language changes the expected string.
  EXPECT_STREQ(Supertonic3Error::unsupportedLanguage("zh").what(),
               "Supertonic3 unsupported language 'zh'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, "
               "hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
  EXPECT_STREQ(Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad graph").what(),
               "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad graph)");
  // The first argument is the actual length and the second the limit; swapped, the message would
  // still read well but be wrong.
  EXPECT_STREQ(Supertonic3Error::textTooLong(80, 70).what(),
               "Supertonic3 input chunk has 80 chars; max chunk length is 70.");
  EXPECT_STREQ(Supertonic3Error::invalidTensorShape("makeFloat32", "6 (shape [1, 2, 3])", "5").what(),
               "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [1, 2, 3]), got 5");
  EXPECT_STREQ(Supertonic3Error::notInitialized().what(),
               "Supertonic3 manager has not been initialized. Call initialize() first.");
}

TEST(Supertonic3Formats, ConfigReadsItsFourNumbersAndRefusesOthers) {
  const auto config = Supertonic3Config::decode(
      R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256, "extra": 1},
          "ttl": {"chunk_compress_factor": 4, "latent_dim": 8}, "other": []})");
  // Unknown keys such as "extra" and "other" are ignored, so a configuration with more fields
  // still loads.
  EXPECT_EQ(config, (Supertonic3Config{{22050, 256}, {4, 8}}));
  // encode() has to write everything decode() needs, or this round trip would throw or differ.
  EXPECT_EQ(Supertonic3Config::decode(config.encode()), config);
  EXPECT_EQ(Supertonic3Config::defaults(), (Supertonic3Config{{44100, 512}, {6, 24}}));
  // Refused in turn: a missing "ttl" section, a zero, a negative number, a fraction, a number too
  // large for a 32-bit integer, an array instead of an object, and text that is not JSON. The
  // sizes are used as factors of a frame length, so zero or less could not give a usable one.
  for (
      const char* refused :
      {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}})",
       R"({"ae": {"sample_rate": 44100, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": -6, "latent_dim": 24}})",
       R"({"ae": {"sample_rate": 4.5, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       R"({"ae": {"sample_rate": 1e12, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       "[1, 2]", "not json"})
    EXPECT_THROW(Supertonic3Config::decode(refused), std::runtime_error) << refused;
}

// Gives each test its own temporary folder, a way to put a style file there and a way to read the
// loader's error as text.
class Supertonic3VoiceStyleTest : public ::testing::Test {
 protected:
  // Creates the voice_styles folder if needed and returns the full path, which the error messages
  // are expected to repeat.
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto file = dir.path() / "voice_styles" / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file;
  }
  // Only Supertonic3Error is caught, so another exception type escapes and fails the test. A load
  // that succeeds returns "no error", which matches none of the expected messages.
  std::string failure(const std::filesystem::path& file) {
    try {
      Supertonic3VoiceStyle::load(file);
    } catch (const Supertonic3Error& error) {
      return error.what();
    }
    return "no error";
  }
  vesk::testing::TempDir dir;
};

TEST_F(Supertonic3VoiceStyleTest, LoadsAndFlattensRowMajor) {
  const auto style = Supertonic3VoiceStyle::load(write("F2.json", supertonic3StyleJson(0.5f, 0.5f)));
  // The name is not passed in: it is the file name without its extension.
  EXPECT_EQ(style.name, "F2");
  EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
  EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
  // ASSERT rather than EXPECT, because the lines below index into these vectors and must not run
  // if they are too short.
  ASSERT_EQ(style.ttlValues.size(), 50u * 256);
  ASSERT_EQ(style.dpValues.size(), 8u * 16);
  // The fixture's element (t, c) is code + t + c / 1000.
  EXPECT_FLOAT_EQ(style.ttlValues[3 * 256 + 7], 0.5f + 3 + 0.007f);
  // Row 5, column 2 of a 16-wide table is element 82, with the value 0.5 + 5 + 0.002 = 5.502. A
  // column-major layout would put another element there.
  EXPECT_FLOAT_EQ(style.dpValues[5 * 16 + 2], 0.5f + 5 + 0.002f);
}

TEST_F(Supertonic3VoiceStyleTest, RefusesWrongShapesAndMalformedFiles) {
  // Both shapes are wrong, yet only style_ttl is reported: it is checked first. The next file has
  // a correct style_ttl, so that the style_dp check is reached.
  const auto bothWrong = write("A.json", supertonic3StyleJson(0, 1, {1, 50, 128}, {1, 8, 8}));
  EXPECT_EQ(failure(bothWrong),
            "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]");
  EXPECT_EQ(failure(write("B.json", supertonic3StyleJson(0, 1, {1, 50, 256}, {1, 8, 8}))),
            "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 8]");
  std::string noType = supertonic3StyleJson(0);
  // rfind() picks the last type entry and removes only that. The rest stays valid JSON, so the
  // failure is a missing field and not a syntax error.
  noType.erase(noType.rfind(", \"type\": \"float32\""), std::string(", \"type\": \"float32\"").size());
  const auto noTypeFile = write("C.json", noType);
  EXPECT_TRUE(
      failure(noTypeFile).starts_with("Supertonic3 voice style load failed at " + noTypeFile.string() + ": decode: "))
      << failure(noTypeFile);
  // This file is never written, so the load fails on reading; the message still carries the full
  // path.
  const auto missing = dir.path() / "voice_styles" / "none.json";
  EXPECT_TRUE(failure(missing).starts_with("Supertonic3 voice style load failed at " + missing.string() + ": "));
}

}  // namespace
}  // namespace corvane
