/*
 * Pins literal file names, set sizes and parsing rules of the model name tables, so a changed name
 * fails here instead of at download time. Raw strings and numbers are first parsed into
 * enumerations, then names and required sets are built from enumerations or variant strings, and
 * Sortformer variants are checked against configurations. The last test works through an
 * environment variable, which is state of the whole process, so it removes the variable at its
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Corvane/ASR/Canary/CanaryModelNames.hpp"
#include "Corvane/ASR/Parakeet/ParakeetModelNames.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedModelNames.hpp"
#include "Corvane/ASR/SenseVoice/SenseVoiceModelNames.hpp"
#include "Corvane/Diarizer/LS-EEND/LseendModelNames.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModelNames.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelNames.hpp"
#include "Corvane/TTS/Oskel/OskelModelNames.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelNames.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTts2ModelNames.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ModelNames.hpp"

using namespace corvane;
using namespace corvane::ModelNames;

TEST(ModelNames, EnumerationsParseExactRawValues) {
  EXPECT_EQ(parakeetEncoderPrecision("int4"), ParakeetEncoderPrecision::int4);
  EXPECT_FALSE(parakeetEncoderPrecision("INT4"));
  // The raw value counts steps of 100 ms: 5 parses to 500 ms, while 0 and 6 lie just outside the
  // range and give an empty result instead of being clamped.
  EXPECT_FALSE(LSEEND::stepSize(0));
  EXPECT_FALSE(LSEEND::stepSize(6));
  EXPECT_EQ(LSEEND::stepSize(5), LSEEND::StepSize::step500ms);
  EXPECT_EQ(Sortformer::modelPrecision("palettized"), Sortformer::ModelPrecision::palettized);
  EXPECT_FALSE(Sortformer::modelPrecision("Palettized"));
}

TEST(ModelNames, FileNamesOfVariants) {
  EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::efficientV2_1, Sortformer::ModelPrecision::palettized),
            "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
  EXPECT_EQ(Sortformer::offlineBundle(Sortformer::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
  EXPECT_FALSE(Sortformer::bundle(SortformerConfig{}));
  EXPECT_EQ(Sortformer::requiredModels().size(), 7u);
  EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms),
            "300ms/ls_eend_ch_300ms.mlmodelc");
  EXPECT_EQ(LSEEND::defaultBundle(), (std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"}));
  EXPECT_EQ(LSEEND::requiredModels().size(), 20u);
  EXPECT_EQ(ParakeetUnified::requiredModels("offline-fp16").size(), 5u);
  EXPECT_TRUE(ParakeetUnified::requiredModels("offline-fp16").contains("parakeet_unified_encoder.mlmodelc"));
  // Without the fp16 suffix the offline set switches to the int8 encoder, whose file name spells
  // out its precision; the fp16 file has the plain name.
  EXPECT_TRUE(ParakeetUnified::requiredModels("offline").contains("parakeet_unified_encoder_int8.mlmodelc"));
  EXPECT_EQ(ParakeetUnified::requiredModels("streaming-fp16").size(), 4u);
  EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
            ParakeetUnified::streamingEncoderInt8File);
  // SenseVoice marks precision the other way round: "Int8" leads to the file without a suffix, and
  // fp32 is the one spelled out.
  EXPECT_TRUE(SenseVoice::requiredModels(std::optional<std::string>("Int8")).contains("SenseVoiceSmall.mlmodelc"));
  EXPECT_TRUE(SenseVoice::requiredModels(std::optional<std::string>("fp32")).contains("SenseVoiceSmall_fp32.mlmodelc"));
  EXPECT_EQ(Supertonic3::requiredFiles("ane-int4").size(), 8u);
  // An empty remainder after "dyn-" still yields a file in the variants folder, with nothing
  // behind the underscore.
  EXPECT_TRUE(Supertonic3::requiredFiles("dyn-").contains("VectorEstimatorVariants/VectorEstimator_.mlmodelc"));
  EXPECT_TRUE(Supertonic3::requiredFiles("fp16").contains("VectorEstimator.mlmodelc"));
  // Length comes before precision: 512 without a precision gives L512, and 256 with int8 gives
  // L256_int8. The file function adds the folder and extension that the name function leaves out.
  EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, 512),
            "VectorEstimatorVariants/VectorEstimator_L512.mlmodelc");
  EXPECT_EQ(Supertonic3::vectorEstimatorName("int8", 256), "VectorEstimator_L256_int8");
  // A bucket size without models gives an empty set, not an error.
  EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
  EXPECT_EQ(StyleTTS2::allModels().size(), 14u);
  EXPECT_EQ(Oskel::synthesizerFile(2048), "synthesizer_f2048.mlmodelc");
  EXPECT_EQ(Oskel::requiredModels().size(), 9u);
  const auto pocketInt8 = PocketTTS::requiredModels(PocketTtsPrecision::int8);
  // int8 replaces the step model instead of adding to it, so the old name must also be absent.
  EXPECT_TRUE(pocketInt8.contains("flowlm_stepv2.mlmodelc"));
  EXPECT_FALSE(pocketInt8.contains("flowlm_step.mlmodelc"));
  EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState),
            (NameSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
  EXPECT_EQ(Canary::requiredModels(CanaryPrecision::fp16).count("Encoder.mlmodelc"), 1u);
}

TEST(ModelNames, SortformerConfigurationsFitTheirModels) {
  using Sortformer::Variant;
  EXPECT_TRUE(
      Sortformer::isCompatible(Variant::highContextV2, Sortformer::defaultConfiguration(Variant::highContextV2)));
  EXPECT_FALSE(Sortformer::isCompatible(Variant::highContextV2, Sortformer::defaultConfiguration(Variant::fastV2)));
  auto config = Sortformer::defaultConfiguration(Variant::highContextV2);
  config.spkcacheLen = 100;
  EXPECT_FALSE(Sortformer::isCompatible(Variant::highContextV2, config));
  config = Sortformer::defaultConfiguration(Variant::balancedV2_1);
  EXPECT_EQ(config.fifoLen, 188);
  EXPECT_EQ(config.spkcacheUpdatePeriod, 144);
  config.chunkLen = INT64_MAX;  // out of range: never fits, never overflows
  EXPECT_FALSE(Sortformer::isCompatible(Variant::balancedV2_1, config));
}

TEST(ModelNames, LuxTtsVariantComesFromTheEnvironmentAtEachCall) {
  // Surrounding blanks and letter case are ignored, so " ANE\n" reads as "ane". The value "cpu"
  // further down is not accepted and falls back to "gpu".
  setenv("CORVANE_LUXTTS_VARIANT", " ANE\n", 1);
  EXPECT_EQ(LuxTts::defaultVariant(), "ane");
  EXPECT_TRUE(LuxTts::requiredFiles().contains("ane/TextEncoder.mlmodelc"));
  setenv("CORVANE_LUXTTS_VARIANT", "cpu", 1);
  EXPECT_EQ(LuxTts::defaultVariant(), "gpu");
  // An explicit argument wins over the environment and becomes the folder name as it stands.
  EXPECT_TRUE(LuxTts::requiredFiles("custom").contains("custom/FmDecoder.mlmodelc"));
  unsetenv("CORVANE_LUXTTS_VARIANT");
  EXPECT_FALSE(LuxTts::variantOverride());
}
