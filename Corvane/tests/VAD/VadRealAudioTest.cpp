// The detector on the real Silero network (the compiled-model folder that the set-up
// writes under third_party/silero-vad) and on real speech spoken by espeak-ng.
//
// Tolerance: the detector decides per chunk it is given, so an edge can be off by one
// chunk plus the 0.1 s padding. Segmentation and streaming in 4,096-sample chunks must
// find every phrase with each edge within 0.36 s (256 ms + 100 ms) of where the phrase's
// voice begins and ends; streaming in buffers of random sizes from 4,096 to 6,144
// samples within 0.5 s (384 ms + 100 ms) of the segmentation of the same audio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/VAD/VadManager.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using testing::SpokenRecording;
using testing::SpokenRecordingBuilder;

struct Span {
  double start;
  double end;
};

class VadRealAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recording_ = SpokenRecordingBuilder()
                     .silence(1.3)
                     .phrase(testing::speak("The quick brown fox jumps over the lazy dog."))
                     .silence(0.6)
                     .noise(1.0, 0.05f)
                     .silence(0.5)
                     .phrase(testing::speak("Voice activity detection finds the speech in a recording.", "en-gb"))
                     .silence(1.7)
                     .phrase(testing::speak("Hello there.", "en-us+f3"))
                     .silence(1.5)
                     .build();
    // The model is on disk: a missing folder must fail here, not reach for the hub.
    ModelHub::setOfflineMode(true);
    const char* source = std::getenv("VESK_SOURCE_DIR");
    vad_ = std::make_unique<VadManager>(VadConfig::default_(),
                                        std::filesystem::path(source ? source : ".") / "third_party" / "silero-vad");
    ModelHub::setOfflineMode(false);
  }
  static void TearDownTestSuite() { vad_.reset(); }

  static std::vector<Span> truth() {
    std::vector<Span> spans;
    for (const auto& region : recording_.speech) spans.push_back({region.start / 16000.0, region.end / 16000.0});
    return spans;
  }

  // Streams the recording in buffers of the sizes `nextSize` gives and pairs the events.
  template <typename NextSize>
  static std::vector<Span> streamed(NextSize nextSize) {
    std::vector<Span> spans;
    VadStreamState state = vad_->makeStreamState();
    const std::span<const float> samples(recording_.samples);
    for (std::size_t offset = 0; offset < samples.size();) {
      const std::size_t n = std::min<std::size_t>(nextSize(), samples.size() - offset);
      const VadStreamResult result = vad_->processStreamingChunk(samples.subspan(offset, n), state);
      state = result.state;
      offset += n;
      if (!result.event) continue;
      const double at = result.event->sampleIndex / 16000.0;
      if (result.event->isStart()) {
        EXPECT_TRUE(spans.empty() || spans.back().end >= 0) << "two starts in a row at " << at;
        spans.push_back({at, -1});
      } else {
        EXPECT_FALSE(spans.empty() || spans.back().end >= 0) << "an end without a start at " << at;
        if (!spans.empty()) spans.back().end = at;
      }
    }
    EXPECT_FALSE(state.triggered) << "speech still open at the end of the recording";
    return spans;
  }

  static void expectNear(const std::vector<Span>& found, const std::vector<Span>& expected, double tolerance,
                         const char* what) {
    ASSERT_EQ(found.size(), expected.size()) << what;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_NEAR(found[i].start, expected[i].start, tolerance) << what << ", start of phrase " << i;
      EXPECT_NEAR(found[i].end, expected[i].end, tolerance) << what << ", end of phrase " << i;
    }
  }

  static inline SpokenRecording recording_;
  static inline std::unique_ptr<VadManager> vad_;
};

TEST_F(VadRealAudioTest, SegmentationFindsEveryPhrase) {
  std::vector<Span> segments;
  for (const auto& segment : vad_->segmentSpeech(recording_.samples))
    segments.push_back({segment.startTime, segment.endTime});
  expectNear(segments, truth(), 0.36, "segmentation");
}

TEST_F(VadRealAudioTest, StreamingInWholeChunksFindsEveryPhrase) {
  expectNear(streamed([] { return std::size_t{4096}; }), truth(), 0.36, "streaming in 4,096-sample chunks");
}

TEST_F(VadRealAudioTest, StreamingInRandomBuffersAgreesWithSegmentation) {
  std::vector<Span> segments;
  for (const auto& segment : vad_->segmentSpeech(recording_.samples))
    segments.push_back({segment.startTime, segment.endTime});
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> size(4096, 6144);
    const std::string what = "streaming in random buffers, seed " + std::to_string(seed);
    expectNear(streamed([&] { return size(generator); }), segments, 0.5, what.c_str());
  }
}

TEST_F(VadRealAudioTest, SpokenFilesAreConvertedAndScored) {
  // espeak-ng writes 22,050 Hz: the file goes through the converter to 16 kHz first.
  vesk::testing::TempDir folder;
  testing::speakToFile("Speech from a file.", folder / "phrase.wav");
  const auto converted = AudioConverter().resampleAudioFile(folder / "phrase.wav");
  const auto results = vad_->process(folder / "phrase.wav");
  EXPECT_EQ(results.size(), (converted.size() + 4095) / 4096);
  EXPECT_TRUE(std::any_of(results.begin(), results.end(), [](const VadResult& r) { return r.isVoiceActive; }));
  EXPECT_THROW(vad_->process(folder / "missing.wav"), platform::audio::AudioFileError);
}

}  // namespace
}  // namespace corvane
