#include <gtest/gtest.h>

#include <fstream>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Corvane/ASR/SenseVoice/SenseVoiceModelNames.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "Corvane/tests/support/WaveformRecognizerStandIns.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace standin;
using vesk::testing::logged;

class SenseVoiceTest : public testing::TemporaryHomeTest {
 protected:
  fs::path bundle() { return writeSenseVoiceBundle(dir / "bundle"); }
};

TEST_F(SenseVoiceTest, BucketsHoldTheFramesAndPrecisionsNameTheirEncoder) {
  // The smallest bucket that holds the frames is chosen: 128 still fits 128, while 129 moves up to
  // 256. Nothing holds 1801, so it gets the largest bucket, 1800, and the caller has to split
  // longer audio.
  const std::vector<std::pair<int64_t, int>> cases{{0, 128},   {100, 128},   {128, 128},
                                                   {129, 256}, {1000, 1024}, {1801, 1800}};
  for (const auto& [frames, bucket] : cases) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
  EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("fp32"), SenseVoiceEncoderPrecision::fp32);
  EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("fp64"), std::nullopt);
  const auto plan = SenseVoiceModels::bundlePlan(SenseVoiceEncoderPrecision::fp32);
  // A plan requires the encoder of the chosen precision alone, so a bundle need not hold the other
  // ones.
  EXPECT_EQ(plan.requiredFiles(),
            (NameSet{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc", "vocab.json"}));
  EXPECT_EQ(plan.variant, "fp32");
  EXPECT_EQ(plan.file("Encoder").computeUnits, platform::ml::MLComputeUnits::all);
  EXPECT_EQ(SenseVoiceModels::bundlePlan(SenseVoiceEncoderPrecision::int8).file("Encoder").path,
            "SenseVoiceSmall_int8.mlmodelc");
}

// The four tags the encoder emits first are removed; a language or text normalisation
// other than the defaults reaches the encoder (the stand-in then answers a word).
TEST_F(SenseVoiceTest, TranscribesMarkersWithoutTagsAndPassesLanguageAndTextNorm) {
  const auto models = SenseVoiceModels::load(bundle());
  EXPECT_TRUE(logged("SenseVoiceModels", "Loaded SenseVoice (encoder: fp16, vocab: 18)"));
  const auto markers = markerSequence(8000, 10 * 16000, 8000);
  const auto audio = markerAudio(10 * 16000, markers);
  EXPECT_EQ(SenseVoiceManager(models).transcribe(audio), markerText(markers));
  // 3 and 14 differ from the defaults 0 and 15. The two extra words in front show that both values
  // reached the encoder.
  EXPECT_EQ(SenseVoiceManager(models, 3, 14).transcribe(audio), "LANG NOITN " + markerText(markers));
  // Markers back to back: each one's run of equal ids is merged, and no two neighbours share a channel.
  const auto dense = markerSequence(0, 16000, markerSamples);
  EXPECT_EQ(SenseVoiceManager(models).transcribe(markerAudio(16000, dense)), markerText(dense));
  // A recording without samples is answered without an error.
  EXPECT_EQ(SenseVoiceManager(models).transcribe(std::vector<float>{}), "");
}

// 3 minutes pass the 1,800 frames of one pass: windows of 105 s, none cut.
TEST_F(SenseVoiceTest, LongRecordingsAreWindowedNotCut) {
  // 180 s at 16 kHz are 2,880,000 samples. Markers are spread over the whole length, so one
  // missing or repeated where two windows meet changes the text.
  const int64_t samples = 180 * 16000;
  const auto markers = markerSequence(4000, samples, 7000, 3);
  EXPECT_EQ(SenseVoiceManager(SenseVoiceModels::load(bundle())).transcribe(markerAudio(samples, markers)),
            markerText(markers));
  // The text could still match if a cut fell where there is no marker, so the absence of the
  // warning is checked as well.
  EXPECT_EQ(vesk::testing::countLinesStartingWith("SenseVoiceManager", "Audio exceeds max length"), 0);
}

TEST_F(SenseVoiceTest, TenMinutesFromAFileLoseNothing) {
  const int64_t samples = 600 * 16000;
  const auto markers = markerSequence(4000, samples, 9000, 5);
  // Goes through the overload that takes a path, so reading the file is covered along with the
  // windowing of 9,600,000 samples.
  writeWav(dir / "ten-minutes.wav", markerAudio(samples, markers));
  EXPECT_EQ(SenseVoiceManager(SenseVoiceModels::load(bundle())).transcribe(dir / "ten-minutes.wav"),
            markerText(markers));
}

TEST_F(SenseVoiceTest, PackagesCompileMissingModelsAreNamedAndDownloadsHappenOnce) {
  const fs::path source = bundle();
  // The compiled encoder is replaced by a package of the same graph, so the load below succeeds
  // only if it compiles the package.
  fs::remove_all(source / ModelNames::SenseVoice::encoderFile);
  vesk::testing::writeModelPackage(source / "SenseVoiceSmall.mlpackage", senseVoiceEncoderGraph());
  const auto markers = markerSequence(4000, 32000, 8000);
  EXPECT_EQ(SenseVoiceManager(SenseVoiceModels::load(source)).transcribe(markerAudio(32000, markers)),
            markerText(markers));
  try {
    // This load has to succeed, as the preprocessor is still there. If it threw, its message would
    // not name the preprocessor and the check below would fail.
    SenseVoiceModels::load(source, SenseVoiceEncoderPrecision::int8);
    // Removed between the two loads, so the second one fails, and the error names the model
    // without its file extension.
    fs::remove_all(source / ModelNames::SenseVoice::preprocessorFile);
    SenseVoiceModels::load(source);
    ADD_FAILURE();
  } catch (const ASRError& error) {
    EXPECT_STREQ(error.what(), "ASR processing failed: SenseVoice model not found: SenseVoicePreprocessor");
  }

  const fs::path served = writeSenseVoiceBundle(dir / "served");
  vesk::testing::LocalHub hub;
  testing::serveFolder(hub, "Tindrel/sensevoice-small-coreml", served);
  ModelRegistry::setBaseURL(hub.baseURL());
  // Loads by precision alone, with no folder given, so the files come from the hub and language
  // and text normalisation keep their defaults.
  const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8);
  EXPECT_EQ(manager->language(), 0);
  EXPECT_EQ(manager->textNorm(), 15);
  EXPECT_EQ(manager->transcribe(markerAudio(32000, markers)), markerText(markers));
  const fs::path folder = dir / "Library/Application Support/Corvane/Models/sensevoice-small";
  // Forgets the requests of the first download, so that the next check counts those of the
  // repeated call alone.
  hub.clearRequests();
  EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8), folder);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logged("SenseVoiceModels", "SenseVoice models already present at: " + folder.string()));
  // The last argument forces a download: the files are fetched again although they are present.
  EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, true), folder);
  EXPECT_FALSE(hub.requests().empty());
}

}  // namespace
}  // namespace corvane
