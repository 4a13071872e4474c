/*
 * Runs AsrManager on scripted models: markers written into the audio decide which token is heard
 * in which frame, so the expected text is computed from the same markers. One frame is 1280
 * samples, or 0.08 s. Audio of up to 240,000 samples takes the single-window path, which updates
 * the caller's decoder state; longer audio is cut into overlapping chunks, leaves that state alone
 * and reports progress. The tests compare text, timings and progress on both paths, from memory
 * and from files, and check what happens when models are absent.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/tests/ASR/StandInModelsTest.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using standin::audioWith;
using standin::Marker;

namespace {

// Words every `spacing` frames from frame `first` to before `frames`, token ids
// cycling through 1 ... 90 so that neighbours differ.
std::vector<Marker> evenlySpacedWords(int first, int frames, int spacing) {
  std::vector<Marker> markers;
  int token = 1;
  for (int frame = first; frame < frames; frame += spacing) {
    markers.push_back({frame, token, 1, 0.8f});
    // Wraps after 90: token 89 is followed by 90, and 90 by 1.
    token = token % 90 + 1;
  }
  return markers;
}

std::string expectedText(const std::vector<Marker>& markers) {
  // Mirrors the scripted vocabulary, where token 5 reads "w5". Tokens 5 and 6 give "w5 w6", and no
  // markers give an empty string.
  std::string text;
  for (const Marker& marker : markers) text += (text.empty() ? "w" : " w") + std::to_string(marker.token);
  return text;
}

class AsrManagerTest : public standin::StandInModelsTest {};

}  // namespace

TEST_F(AsrManagerTest, SingleWindowTranscription) {
  AsrManager manager(ASRConfig::default_(), models());
  TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
  // 5,000 samples are aligned to 4 frames; words at frames 0 and 2.
  ASRResult result = manager.transcribe(audioWith(5000, {{0, 5, 2, 0.9f}, {2, 6, 1, 0.7f}}), state);
  EXPECT_EQ(result.text, "w5 w6");
  // The duration comes from the 5,000 samples passed in, 5000 / 16000 = 0.3125 s, not from the
  // 5,120 samples they are padded to, which would give 0.32.
  EXPECT_DOUBLE_EQ(result.duration, 0.3125);
  // The mean of the two token confidences, (0.9 + 0.7) / 2.
  EXPECT_NEAR(result.confidence, 0.8f, 1e-6);
  ASSERT_EQ(result.tokenTimings->size(), 2u);
  // Token timings keep the leading space of a word, which the joined text drops at its start.
  EXPECT_EQ((*result.tokenTimings)[0].token, " w5");
  // Start times are one frame earlier than the marker: frame 2 gives 0.08 s below, while frame 0
  // stays at 0 instead of going negative.
  EXPECT_DOUBLE_EQ((*result.tokenTimings)[0].startTime, 0.0);
  EXPECT_DOUBLE_EQ((*result.tokenTimings)[0].endTime, 0.16);  // two frames of duration
  EXPECT_DOUBLE_EQ((*result.tokenTimings)[1].startTime, 0.08);
  EXPECT_EQ(state.lastToken, 6);

  // Silence transcribes to nothing with the floor confidence.
  TdtDecoderState fresh = TdtDecoderState::make(2);
  ASRResult silence = manager.transcribe(std::vector<float>(4800, 0.0f), fresh);
  EXPECT_EQ(silence.text, "");
  EXPECT_FLOAT_EQ(silence.confidence, 0.1f);
  // 4,800 samples (0.3 s) is the shortest accepted input, as the call above shows; one sample less
  // is refused.
  EXPECT_THROW(manager.transcribe(std::vector<float>(4799, 0.0f), fresh), ASRError);
}

TEST_F(AsrManagerTest, AvailabilityAndLifecycle) {
  AsrManager manager;
  // Before any models are loaded the manager already answers with two decoder layers, so a state
  // can be made for the failing call below.
  EXPECT_EQ(manager.decoderLayerCount(), 2);
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_FALSE(manager.makeWorkerClone());
  TdtDecoderState state = TdtDecoderState::make(2);
  try {
    manager.transcribe(std::vector<float>(8000, 0.0f), state);
    FAIL() << "transcribing without models must fail";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
  }
  manager.loadModels(models());
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_EQ(manager.modelVersion(), AsrModelVersion::v3);
  EXPECT_TRUE(manager.makeWorkerClone());
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_FALSE(manager.asrModels().has_value());
  // Cleanup drops the models but the vocabulary of 100 entries can still be read.
  EXPECT_EQ(manager.vocabulary().size(), 100u);
  EXPECT_THROW(manager.transcribe(std::vector<float>(8000, 0.0f), state), ASRError);

  // A v3 set needs its encoder, so removing it makes the manager unavailable even though the other
  // models are loaded.
  AsrModels splitWithoutEncoder = models();
  splitWithoutEncoder.encoder.reset();
  manager.loadModels(splitWithoutEncoder);
  EXPECT_FALSE(manager.isAvailable());
  // The same set, still without an encoder, is complete once its version is tdtCtc110m, whose
  // front end is fused. The layer count follows the version and drops to 1.
  AsrModels fused = splitWithoutEncoder;
  fused.version = AsrModelVersion::tdtCtc110m;
  manager.loadModels(fused);
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_EQ(manager.decoderLayerCount(), 1);
}

TEST_F(AsrManagerTest, FrameAlignment) {
  // Aligned lengths are rounded up to whole frames: 1000 samples become 1280, both in the reported
  // length and in the buffer itself.
  EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1000, 1.0f), true).second, 1280);
  EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1000, 1.0f), true).first.size(), 1280u);
  EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1280), true).second, 1280);
  // The next whole frame would end at 188 × 1280 = 240,640, past the 240,000-sample window, so the
  // length stays as it is.
  EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(239500), true).second, 239500);
  EXPECT_EQ(AsrManager::frameAlignedAudio({}, true).second, 0);
  // With alignment switched off the length is returned unpadded.
  EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1000), false).second, 1000);
}

TEST_F(AsrManagerTest, LongAudioIsChunkedAndMergedWithoutLostOrRepeatedWords) {
  // 60 s with a word every 10 frames: chunks overlap by 2 s, so neighbouring chunks
  // both decode the words of every seam.
  const int frames = 750;
  // Words fall in frames 3, 13, ... 743, which makes 75 of them. That is below the 90 ids of one
  // cycle, so no word occurs twice and one lost or repeated at a seam must show in the text.
  auto markers = evenlySpacedWords(3, frames - 5, 10);
  AsrManager manager(ASRConfig::default_(), models());
  TdtDecoderState state = TdtDecoderState::make(2);
  std::vector<double> progress;
  ASRResult result = manager.transcribe(audioWith(frames * 1280, markers), state, std::nullopt,
                                        [&](double value) { progress.push_back(value); });
  EXPECT_EQ(result.text, expectedText(markers));
  ASSERT_EQ(result.tokenTimings->size(), markers.size());
  for (size_t i = 0; i < markers.size(); ++i) {
    // Start = emission frame minus the one-frame emission delay, in every chunk.
    EXPECT_NEAR((*result.tokenTimings)[i].startTime, (markers[i].frame - 1) * 0.08, 1e-9) << i;
  }
  EXPECT_DOUBLE_EQ(result.duration, 60.0);
  EXPECT_FALSE(state.lastToken.has_value());  // the chunk path leaves the caller's state alone
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The callback stops short of 1.0; only the progress stream reports completion with that value.
  EXPECT_LT(progress.back(), 1.0);
}

TEST_F(AsrManagerTest, ProgressSessionOfALongTranscription) {
  AsrManager manager(ASRConfig::default_(), models());
  // The stream is taken before the transcription starts and read after it has returned, so its
  // values have to be kept until they are read.
  auto stream = manager.transcriptionProgressStream();
  TdtDecoderState state = TdtDecoderState::make(2);
  manager.transcribe(audioWith(480000, evenlySpacedWords(0, 370, 20)), state);
  std::vector<double> values;
  while (auto value = stream->next()) values.push_back(*value);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], 0.0);
  // The chunk positions are 186 frames (238,080 samples) and then 161 frames further (444,160).
  // Another step would reach 650,240, past the 480,000 samples here, so only the opening 0 and the
  // closing 1 are added.
  EXPECT_DOUBLE_EQ(values[1], 238080.0 / 480000.0);
  EXPECT_DOUBLE_EQ(values[2], 444160.0 / 480000.0);
  EXPECT_EQ(values[3], 1.0);

  // A failing long transcription ends its session with the error; the next read opens a new one.
  auto failing = manager.transcriptionProgressStream();
  manager.cleanup();
  EXPECT_THROW(manager.transcribe(std::vector<float>(480000, 0.0f), state), ASRError);
  // The opening 0 is still delivered before the error is thrown.
  EXPECT_EQ(failing->next(), 0.0);
  EXPECT_THROW(failing->next(), ASRError);
  EXPECT_EQ(manager.transcriptionProgressStream()->next(), 0.0);
}

TEST_F(AsrManagerTest, ConcurrentLongTranscriptionsEachGetTheirOwnProgress) {
  AsrManager manager(ASRConfig::default_(), models());
  // Each thread writes only its own Run, and the main thread reads both only after the joins, so
  // these fields need no lock.
  struct Run {
    int64_t samples;
    std::vector<double> progress;
    ASRResult result;
  };
  Run first{480000, {}, {}};
  Run second{700000, {}, {}};
  auto transcribe = [&](Run& run) {
    TdtDecoderState state = TdtDecoderState::make(2);
    auto markers = evenlySpacedWords(2, static_cast<int>(run.samples / 1280) - 5, 12);
    run.result = manager.transcribe(audioWith(run.samples, markers), state, std::nullopt,
                                    [&](double value) { run.progress.push_back(value); });
    EXPECT_EQ(run.result.text, expectedText(markers));
  };
  std::thread a([&] { transcribe(first); });
  std::thread b([&] { transcribe(second); });
  a.join();
  b.join();
  EXPECT_EQ(first.progress, (std::vector<double>{238080.0 / 480000, 444160.0 / 480000}));
  // The longer recording has room for a third position, 650,240. Had the two runs shared progress,
  // values divided by the other run's length would appear in these lists.
  EXPECT_EQ(second.progress, (std::vector<double>{238080.0 / 700000, 444160.0 / 700000, 650240.0 / 700000}));
}

TEST_F(AsrManagerTest, FilesTranscribeInMemoryOrFromDisk) {
  vesk::testing::TempDir dir;
  AsrManager manager(ASRConfig::default_(), models());
  TdtDecoderState state = TdtDecoderState::make(2);

  // 10 s is 125 frames, and the last word starts before frame 120, clear of the end of the file.
  auto shortMarkers = evenlySpacedWords(4, 120, 15);
  standin::writeWav(dir / "short.wav", audioWith(10 * 16000, shortMarkers));
  EXPECT_EQ(manager.transcribe(dir / "short.wav", state).text, expectedText(shortMarkers));

  // 40 s is above the 30 s streaming threshold: decoded from a disk-backed source.
  auto longMarkers = evenlySpacedWords(4, 495, 15);
  standin::writeWav(dir / "long.wav", audioWith(40 * 16000, longMarkers));
  std::vector<double> progress;
  ASRResult result =
      manager.transcribe(dir / "long.wav", state, std::nullopt, [&](double v) { progress.push_back(v); });
  EXPECT_EQ(result.text, expectedText(longMarkers));
  EXPECT_DOUBLE_EQ(result.duration, 40.0);
  // Progress was reported, so the file went through the chunk path.
  EXPECT_FALSE(progress.empty());

  // A missing file surfaces as the audio layer's own error type, not as an ASRError.
  EXPECT_THROW(manager.transcribe(dir / "missing.wav", state), platform::audio::AudioFileError);
}

TEST_F(AsrManagerTest, WindowLimitChoosesThePath) {
  AsrManager manager(ASRConfig::default_(), models());
  // Six words, in frames 2 to 152. Both lengths below contain all of them, so the text must be the
  // same whichever path is taken.
  auto markers = evenlySpacedWords(2, 180, 30);
  // 240,000 samples are one window, which leaves its end state with the caller.
  TdtDecoderState single = TdtDecoderState::make(2);
  EXPECT_EQ(manager.transcribe(audioWith(240000, markers), single).text, expectedText(markers));
  EXPECT_TRUE(single.lastToken.has_value());
  // One sample more goes to the chunk processor, which leaves the caller's state alone
  // and runs a progress session to its end.
  TdtDecoderState chunked = TdtDecoderState::make(2);
  auto stream = manager.transcriptionProgressStream();
  EXPECT_EQ(manager.transcribe(audioWith(240001, markers), chunked).text, expectedText(markers));
  EXPECT_FALSE(chunked.lastToken.has_value());
  std::optional<double> last;
  while (auto value = stream->next()) last = value;
  EXPECT_EQ(last, 1.0);
}
