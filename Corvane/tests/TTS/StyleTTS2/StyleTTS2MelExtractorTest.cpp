#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2MelExtractor.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace C = StyleTTS2Constants;

const StyleTTS2MelExtractor& styleMelExtractor() {
  static const StyleTTS2MelExtractor instance(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels,
                                              C::melFilterSampleRate, C::melLogMean, C::melLogStd, C::melLogEpsilon);
  return instance;
}

TEST(StyleTTS2MelExtractor, CountsFramesAndFloorsSilence) {
  const float floor = (std::log(1e-5f) + 4.0f) / 4.0f;  // about −1.878
  const auto second = styleMelExtractor().compute(std::vector<float>(24000, 0.0f));
  EXPECT_EQ(second.frames, 81);
  ASSERT_EQ(second.mel.size(), 80u * 81u);
  for (float value : second.mel) EXPECT_FLOAT_EQ(value, floor);

  // Empty audio pads to one transform of zeros; ten samples mirror into one frame.
  EXPECT_EQ(styleMelExtractor().compute({}).frames, 1);
  const auto tiny =
      styleMelExtractor().compute(std::vector<float>{0.1f, -0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1});
  EXPECT_EQ(tiny.frames, 1);
  EXPECT_TRUE(std::all_of(tiny.mel.begin(), tiny.mel.end(), [&](float v) { return std::isfinite(v) && v > floor; }));
}

TEST(StyleTTS2MelExtractor, CentresAPeriodicWindowAndRefusesATransformItCannotSetUp) {
  const auto window = styleMelExtractor().window();
  ASSERT_EQ(window.size(), 2048u);
  EXPECT_EQ(window[424], 0.0f);
  EXPECT_NEAR(window[1024], 1.0f, 1e-6f);
  EXPECT_GT(window[1623], 0.0f);  // periodic: the last sample of the window is not 0
  EXPECT_TRUE(std::all_of(window.begin(), window.begin() + 424, [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(window.begin() + 1624, window.end(), [](float v) { return v == 0.0f; }));
  // Every band rises to (nearly) 1 at its centre and the first starts at 0 Hz.
  const auto bank = styleMelExtractor().melFilterbankFlat();
  EXPECT_GT(bank[1], 0.0f);
  for (int band = 0; band < 80; ++band) {
    const float peak = *std::max_element(bank.begin() + band * 1025, bank.begin() + (band + 1) * 1025);
    EXPECT_GT(peak, 0.5f) << band;
    EXPECT_LE(peak, 1.0f) << band;
  }

  // A transform the platform cannot set up is an error, not a spectrum of zeros.
  for (int nFFT : {0, 1000, 2})
    EXPECT_THROW(StyleTTS2MelExtractor(nFFT, 1, 1, 80, 16000, -4, 4, 1e-5f), std::invalid_argument) << nFFT;
  EXPECT_THROW(StyleTTS2MelExtractor(2048, 4096, 300, 80, 16000, -4, 4, 1e-5f), std::invalid_argument);
}

// Against a numpy transform written from the definition (styletts2_mel_reference.py, double
// precision, run by Debian's python3) on espeak-ng speech resampled to 24 kHz. Values are
// normalized log energies (ln / 4): single against double precision, and a filter bank
// computed in single precision, agree to within 1e-3.
TEST(StyleTTS2MelExtractor, MatchesTheNumpyReferenceOnSpeech) {
  const vesk::testing::TempDir dir;
  testing::speakToFile("The quick brown fox jumps over the lazy dog near the river bank.", dir / "speech.wav");
  const std::vector<float> speech = AudioConverter(24000.0).resampleAudioFile(dir / "speech.wav");
  ASSERT_GT(speech.size(), 48000u);
  std::ofstream(dir / "audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(speech.data()), static_cast<std::streamsize>(speech.size() * 4));
  const std::string script = (std::filesystem::path(__FILE__).parent_path() / "styletts2_mel_reference.py").string();
  const std::string command = "/usr/bin/python3 '" + script + "' '" + (dir / "audio.f32").string() + "' '" +
                              (dir / "mel.f32").string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const auto ours = styleMelExtractor().compute(speech);
  EXPECT_EQ(ours.frames, static_cast<int>(speech.size() / 300 + 1));
  std::vector<float> reference(ours.mel.size());
  std::ifstream(dir / "mel.f32", std::ios::binary)
      .read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * 4));
  float worst = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::fabs(ours.mel[i] - reference[i]));
  EXPECT_LT(worst, 1e-3f);
}

}  // namespace
}  // namespace corvane
