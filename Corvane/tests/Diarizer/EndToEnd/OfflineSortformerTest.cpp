#include <gtest/gtest.h>

#include <vector>

#include "Corvane/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"
#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "Corvane/tests/Diarizer/EndToEnd/EndToEndTestSupport.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

namespace e2e = corvane::standin::endtoend;
using corvane::testing::frameAgreement;

TEST(SortformerSpeakerStitcher, FindsThePermutationThatAgreesMost) {
  // Two frames, the window's speakers swapped.
  const std::vector<float> global{0.9f, 0.1f, 0.8f, 0.0f};
  const std::vector<float> window{0.1f, 0.9f, 0.0f, 0.8f};
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 2, 2), (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>(8), std::vector<float>(8), 2, 4),
            (std::vector<std::int64_t>{0, 1, 2, 3}));
  // Window slot k is global slot (k + 1) mod 4.
  std::vector<float> rotatedGlobal(4 * 4, 0.0f), rotatedWindow(4 * 4, 0.0f);
  for (int f = 0; f < 4; ++f) {
    rotatedGlobal[f * 4 + (f + 1) % 4] = 1;
    rotatedWindow[f * 4 + f] = 1;
  }
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(rotatedGlobal, rotatedWindow, 4, 4),
            (std::vector<std::int64_t>{1, 2, 3, 0}));
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 3, 2), (std::vector<std::int64_t>{0, 1}));
}

TEST(OfflineSortformerDiarizer, WindowsAreAlignedIntoTheKnownSpeakers) {
  const vesk::testing::TempDir dir;
  OfflineSortformerDiarizer diarizer;
  EXPECT_THROW(diarizer.processComplete(std::vector<float>{}), SortformerError);
  diarizer.initialize(e2e::writeOfflineSortformerModel(dir / "offline.mlmodelc"),
                      platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(diarizer.isAvailable());
  EXPECT_EQ(diarizer.processComplete(std::vector<float>{})->numFrames(), 0);

  // 60 s (6001 mel frames): windows at mel frames 0, 2272 and 4544; the last is not
  // full, so the stand-in swaps its first two slots, which the alignment undoes.
  const std::vector<e2e::Turn> turns{{0, 1, 8},   {1, 7, 15},  {2, 20, 27}, {0, 30, 40},
                                     {3, 38, 47}, {1, 48, 55}, {0, 52, 58}};
  vesk::testing::LogCapture log("OfflineSortformerDiarizer");
  const auto timeline = diarizer.processComplete(e2e::recording(60, turns));
  EXPECT_TRUE(log.contains("Offline diarization: 3 window(s), 751 frames"));
  EXPECT_EQ(timeline->numFinalizedFrames(), 751);
  EXPECT_EQ(timeline->numTentativeFrames(), 0);
  EXPECT_GE(frameAgreement(*timeline, turns, 60), 0.99);

  // Resampled first: the same speakers from 44.1 kHz.
  // (One window that is not full: speakers 2 and 3 keep their slots.)
  const std::vector<e2e::Turn> short_{{2, 0.5, 3}, {3, 2.5, 5}};
  const std::vector<float> audio = e2e::recording(6, short_);
  std::vector<float> fast(static_cast<std::size_t>(6 * 44100));
  for (std::size_t i = 0; i < fast.size(); ++i)
    fast[i] = audio[std::min(audio.size() - 1, static_cast<std::size_t>(static_cast<double>(i) * 16000 / 44100))];
  EXPECT_GE(frameAgreement(*diarizer.processComplete(fast, 44100), short_, 6), 0.97);
}

TEST(OfflineSortformerModels, AWindowUsesItsValidFramesAndSilencesTheRest) {
  const vesk::testing::TempDir dir;
  const auto models = OfflineSortformerModels::load(OfflineSortformerConfig::offlineV2_1(),
                                                    e2e::writeOfflineSortformerModel(dir / "offline.mlmodelc"),
                                                    platform::ml::MLComputeUnits::cpuOnly);
  // A loud band-0 tone in every frame: the full window hears speaker 0 everywhere.
  std::vector<float> loud(static_cast<std::size_t>(4000 * 128), -16.6f);
  const std::vector<float> toneFrames = [] {
    auto mel = makeSortformerMelSpectrogram(SortformerConfig::default_())
                   ->computeFlatTransposed(e2e::recording(1, {{0, 0, 1}}), 0);
    return std::vector<float>(mel.mel.begin() + 50 * 128, mel.mel.begin() + 51 * 128);
  }();
  for (std::size_t f = 0; f < 4000; ++f) std::copy(toneFrames.begin(), toneFrames.end(), loud.begin() + f * 128);
  const auto full = models.run(loud, 5000);  // more than a window: the first 3072 frames
  EXPECT_GT(full[383 * 4], 0.8f);
  // 1000 valid frames: 125 output frames hear the tone (in slot 1: a window that is not
  // full comes out swapped), the rest is silence although the last window filled it.
  const auto partial = models.run(loud, 1000);
  EXPECT_GT(partial[124 * 4 + 1], 0.8f);
  EXPECT_LT(partial[125 * 4 + 1], 0.1f);
  EXPECT_LT(partial[383 * 4 + 1], 0.1f);
  EXPECT_THROW(models.run(std::span(loud).first(10), 1000), SortformerError);
}

TEST(OfflineSortformerDiarizer, RefusesATimelineOfAnotherSpeakerCount) {
  EXPECT_THROW(
      OfflineSortformerDiarizer(OfflineSortformerConfig::offlineV2_1(), DiarizerTimelineConfig::default_(2, 0.08f)),
      SortformerError);
  EXPECT_EQ(OfflineSortformerConfig::offlineV2_1().frameDurationSeconds(), 0.08f);
  EXPECT_EQ(OfflineSortformerConfig::windowMelFrames(), 3072);
}

}  // namespace
