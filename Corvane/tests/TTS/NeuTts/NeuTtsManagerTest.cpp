#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>

#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsManager.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/TTS/NeuTts/NeuTtsTestSupport.hpp"
#include "Corvane/tests/support/NeuTtsStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "platform/audio/AudioFile.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using neuttstest::failure;
using Ids = std::vector<std::int64_t>;

const std::string paragraph =
    "The morning train was late again, so the whole office met on the platform instead. "
    "Nobody minded much: the coffee cart was open, the sun was out, and the meeting's only "
    "question (who would present on Thursday?) was settled before the doors opened.";

class NeuTtsManagerTest : public testing::TemporaryHomeTest {
 protected:
  fs::path assets() const { return TtsCacheDirectory::ensure() / "Models" / "neutts-2e"; }
  // Counts lines, not just whether one exists, so a second load would show up as 2.
  std::size_t logged(const std::string& fragment) const {
    const auto lines = log.lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
  }
  // The codes the stand-in speaks for `text` with the speaker's reference.
  Ids expectedCodes(const std::string& text, const std::string& speaker) const {
    // Builds the prompt from the same tokenizer and reference files in the asset folder, so those
    // must be written before this is called.
    const NeuTtsBpeTokenizer tokenizer(assets() / "tokenizer.json");
    const auto reference = NeuTtsPrompt::SpeakerReference::read(assets() / "samples" / (speaker + ".json"));
    return neuttstest::spokenCodes(NeuTtsPrompt::buildIds(tokenizer, text, reference, "neutral"));
  }
};

TEST_F(NeuTtsManagerTest, SpeaksAParagraphIntoAValidWav) {
  standin::writeNeuTtsAssets(assets());
  NeuTtsManager manager(standin::neuTtsStandInShape());
  // A fresh manager loads its models first.
  const NeuTtsManager::Audio audio = manager.synthesize(paragraph, std::string(NeuTtsConstants::defaultSpeaker),
                                                        std::string(NeuTtsConstants::defaultEmotion),
                                                        NeuTtsConstants::temperature, NeuTtsConstants::topK, 2024);
  EXPECT_EQ(logged("NeuTTS-2E models ready"), 1u);
  EXPECT_EQ(audio.sampleRate, 24000);

  const std::vector<std::uint8_t> wav = AudioWAV::data(audio.samples, static_cast<double>(audio.sampleRate), true);
  const fs::path file = dir.path() / "paragraph.wav";
  // The stream closes at the end of the statement, so the reader below finds the whole file.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  auto reader = platform::audio::AudioFile::openForReading(file);
  EXPECT_EQ(reader.processingFormat().sampleRate, 24000);
  EXPECT_EQ(reader.processingFormat().channelCount, 1u);
  auto buffer = platform::audio::AudioPCMBuffer::create(reader.processingFormat(),
                                                        static_cast<platform::audio::AudioFrameCount>(reader.length()));
  reader.read(*buffer);
  const float* samples = buffer->floatChannelData()[0];
  // Takes the frames that were read, from the first channel, which is the only one as checked
  // above.
  const Ids heard = standin::decodeNeuTtsAudio({samples, samples + buffer->frameLength()});
  // The request used the default speaker and emotion, while the expectation names "ava" here and
  // "neutral" in expectedCodes; the two have to describe the same prompt.
  EXPECT_EQ(heard, expectedCodes(paragraph, "ava"));
  // Keeps the comparison from passing on a very short output.
  EXPECT_GT(heard.size(), 200u);

  const auto lines = log.lines();
  const auto summary = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Synthesized ") != std::string::npos;
  });
  // Stops the test here when no summary was logged, since the iterator is dereferenced next.
  ASSERT_NE(summary, lines.end());
  // Times differ from run to run, so only the form is matched: two decimals for the seconds, one
  // for the decode time per token.
  EXPECT_TRUE(std::regex_search(
      *summary,
      std::regex(R"(Synthesized \d+\.\d\ds \(\d+ codes\): prefill \d+ms, decode \d+\.\dms/token, codec \d+ms)")))
      << *summary;
}

TEST_F(NeuTtsManagerTest, LoadsOnceAndRefusedRequestsWriteNoSummary) {
  standin::writeNeuTtsAssets(assets());
  NeuTtsManager manager(standin::neuTtsStandInShape());
  // The second call must find the models loaded and add no further line to the log.
  manager.initialize();
  manager.initialize();
  EXPECT_EQ(logged("NeuTTS-2E models ready"), 1u);
  // rfind with position 0 can match only at the very start, so a result of 0 means the message
  // begins with this text; otherwise it is npos.
  EXPECT_EQ(
      failure([&] { manager.synthesize("hello", "eve", "neutral", 1.0f, 50, 1); }).rfind("Unknown speaker 'eve'", 0),
      0u);
  EXPECT_EQ(
      failure([&] { manager.synthesize("hello", "ava", "bored", 1.0f, 50, 1); }).rfind("Unknown emotion 'bored'", 0),
      0u);
  // Speaker and emotion are valid here, so it is the length of the prompt that gets the request
  // refused.
  EXPECT_EQ(
      failure([&] { manager.synthesize(std::string(800, 'x'), "ava", "neutral", 1.0f, 50, 1); }).rfind("Prompt is ", 0),
      0u);
  EXPECT_EQ(logged("Synthesized "), 0u);
}

}  // namespace
}  // namespace corvane
