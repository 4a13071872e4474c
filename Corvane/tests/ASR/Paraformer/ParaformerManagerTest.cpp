#include <gtest/gtest.h>

#include "Corvane/ASR/Paraformer/ParaformerConfig.hpp"
#include "Corvane/ASR/Paraformer/ParaformerManager.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "Corvane/tests/support/WaveformRecognizerStandIns.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using namespace standin;

class ParaformerManagerTest : public ::testing::Test {
 protected:
  ParaformerManagerTest() : manager(ParaformerModels::load(writeParaformerBundle(dir.path()))) {}

  vesk::testing::TempDir dir;
  ParaformerManager manager;
};

TEST_F(ParaformerManagerTest, TranscribesMarkersAsTextAndAsTimedWords) {
  const auto markers = markerSequence(8000, 10 * 16000, 8000);
  const auto audio = markerAudio(10 * 16000, markers);
  EXPECT_EQ(manager.transcribe(audio), markerText(markers));

  const auto segments = manager.transcribeWithTimestamps(audio);
  ASSERT_EQ(segments.size(), markers.size());
  for (std::size_t i = 0; i < markers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segments[i].text, "w" + std::to_string(markers[i].channel));
    // Each word lies on its marker's voiced stretch.
    const double start = static_cast<double>(markers[i].start) / 16000;
    EXPECT_NEAR(segments[i].startTime, start, 0.02);
    EXPECT_GT(segments[i].endTime, segments[i].startTime);
    EXPECT_LE(segments[i].endTime, start + static_cast<double>(markerSamples) / 16000 + 0.02);
  }
}

TEST_F(ParaformerManagerTest, AudioWithoutTokensIsEmpty) {
  for (const std::size_t samples : {0, 500, 48000}) {
    const std::vector<float> silence(samples, 0.0f);
    EXPECT_EQ(manager.transcribe(silence), "");
    EXPECT_TRUE(manager.transcribeWithTimestamps(silence).empty());
  }
}

// A 30 s window of markers 180 ms apart fires 166 tokens, more than the decoder's 128
// positions: it is decoded again as halves, so none of them is lost.
TEST_F(ParaformerManagerTest, AWindowThatFiresMoreTokensThanTheDecoderScoresIsDecodedInHalves) {
  const int64_t samples = ParaformerConfig::windowSamples;
  const auto markers = markerSequence(0, samples, markerSamples);
  ASSERT_GT(markers.size(), static_cast<std::size_t>(ParaformerConfig::decoderMaxTokens));
  EXPECT_EQ(manager.transcribe(markerAudio(samples, markers)), markerText(markers));
}

// Ten minutes through the file entry point: 24 windows of 30 s, joined where they
// meet, every marker heard once.
TEST_F(ParaformerManagerTest, TenMinutesFromAFileLoseNothing) {
  const int64_t samples = 600 * 16000;
  const auto markers = markerSequence(4000, samples, 9000, 5);
  const auto audio = markerAudio(samples, markers);
  const auto path = dir.path() / "ten-minutes.wav";
  writeWav(path, audio);

  EXPECT_EQ(manager.transcribe(path), markerText(markers));
  const auto segments = manager.transcribeWithTimestamps(path);
  ASSERT_EQ(segments.size(), markers.size());
  EXPECT_NEAR(segments.back().startTime, static_cast<double>(markers.back().start) / 16000, 0.02);
}

}  // namespace
}  // namespace corvane
