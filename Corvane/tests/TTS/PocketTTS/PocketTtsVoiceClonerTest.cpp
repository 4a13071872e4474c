/*
 * Follows a voice from a recording to its prompt frames, through an optional speaker projection,
 * and on to a file and back. Small encoder models are written into a temporary folder, and most of
 * the input audio has one constant level per frame of 1920 samples, so prompt values can be worked
 * out by hand. The fixture holds the folder and the log capture, and the framework builds it anew
 * for each test. Refusals are compared by their message, which has to name the size, value or path
 * at fault.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceCloner.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsPackFiles.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsShapeModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/Failure.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace Cloner = PocketTtsVoiceCloner;

using vesk::testing::failure;

// Audio whose frame i (of 1920 samples) holds (i + 1) / 256 throughout.
std::vector<float> framedAudio(std::size_t samples) {
  std::vector<float> audio(samples);
  // Integer division gives the frame number: sample 1919 holds 1/256 and sample 1920 holds 2/256.
  // The longest input used here, 300000 samples, ends at 157/256, still below full scale.
  for (std::size_t n = 0; n < samples; ++n) audio[n] = static_cast<float>(n / 1920 + 1) / 256.0f;
  return audio;
}

class PocketTtsVoiceClonerTest : public ::testing::Test {
 protected:
  // Writes a model the first time its parameters are asked for and loads it on each call. The
  // folder name carries both parameters, so one test can use several encoders side by side. The
  // expected values below rely on the model giving, at value n of a frame, the frame's mean level
  // plus n / 1024.
  std::shared_ptr<platform::ml::MLModel> encoder(int frames = 125, bool half = false) {
    const fs::path folder = dir.path() / ("encoder" + std::to_string(frames) + (half ? "h" : "") + ".mlmodelc");
    if (!fs::exists(folder)) pockettest::writeMimiEncoder(folder, frames, half);
    return platform::ml::MLModel::load(folder);
  }
  vesk::testing::TempDir dir;
  vesk::testing::LogCapture log{"PocketTtsVoiceCloner"};
};

TEST_F(PocketTtsVoiceClonerTest, KeepsTheFramesThatCoverRealAudio) {
  // One second: 13 frames, the last one half audio, half padding.
  const auto voice = Cloner::cloneVoice(framedAudio(24000), *encoder(), std::nullopt);
  // 24000 / 1920 is 12.5, and the half-filled frame counts.
  EXPECT_EQ(voice.promptLength, 13);
  ASSERT_EQ(voice.audioPrompt.size(), 13u * 1024);
  EXPECT_FALSE(voice.cacheSnapshot);
  EXPECT_FLOAT_EQ(voice.audioPrompt[0], 1.0f / 256);
  // Frame 5 has the level 6/256, and value 512 adds 512/1024.
  EXPECT_FLOAT_EQ(voice.audioPrompt[5 * 1024 + 512], 6.0f / 256 + 0.5f);
  // Frame 12 starts at sample 23040, so 960 of its 1920 samples are audio and the other 960 are
  // zeros, which halves the mean.
  EXPECT_FLOAT_EQ(voice.audioPrompt[12 * 1024], 13.0f / 256 * 960 / 1920);
  EXPECT_TRUE(log.contains("Encoding 24000 samples (1.0s) padded/truncated to 240000"));
  EXPECT_TRUE(log.contains("Encoded to 125 frames, using 13"));

  // 12.5 s is cut to the first 10 s; an encoder with fewer frames limits the voice.
  EXPECT_EQ(Cloner::cloneVoice(framedAudio(300000), *encoder(), std::nullopt).promptLength, 125);
  // 48000 samples would fill 25 frames, but this encoder gives 10.
  EXPECT_EQ(Cloner::cloneVoice(framedAudio(48000), *encoder(10), std::nullopt).promptLength, 10);
  // Half-precision output reads as the same values, widened.
  const auto half = Cloner::cloneVoice(framedAudio(48000), *encoder(125, true), std::nullopt);
  EXPECT_EQ(half.promptLength, 25);
  // Half-precision numbers between 1 and 2 lie 1/1024 apart, so the tolerance allows about one
  // step around 1.074.
  EXPECT_NEAR(half.audioPrompt[24 * 1024 + 1000], 25.0f / 256 + 1000.0f / 1024, 1e-3);

  // Too short is refused even though padding could bring any length up to the encoder's input.
  EXPECT_EQ(failure([&] { Cloner::cloneVoice(framedAudio(12000), *encoder(), std::nullopt); }),
            "Processing failed: Audio too short for voice cloning: 0.5s (minimum 1.0s required)");
}

TEST_F(PocketTtsVoiceClonerTest, ProjectsEachFrameThroughTheSpeakerSpace) {
  // Pinv keeps the frame's first 32 values; the target spreads latent k over every value n
  // with n mod 32 = k, scaled by 2.
  Cloner::SpeakerProjection projection{std::vector<float>(32768, 0.0f), std::vector<float>(32768, 0.0f)};
  // Both matrices have 1024 rows of 32 columns stored row by row, so row n, column k sits at n *
  // 32 + k.
  for (int k = 0; k < 32; ++k) projection.encoderRecoverPinv[static_cast<std::size_t>(k * 32 + k)] = 1.0f;
  // Each row has a single entry, so value 33 of a placed frame is twice value 1 of the plain one.
  for (int n = 0; n < 1024; ++n) projection.targetProj[static_cast<std::size_t>(n * 32 + n % 32)] = 2.0f;
  const auto plain = Cloner::cloneVoice(framedAudio(48000), *encoder(), std::nullopt);
  const auto placed = Cloner::cloneVoice(framedAudio(48000), *encoder(), projection);
  ASSERT_EQ(placed.audioPrompt.size(), plain.audioPrompt.size());
  // The first, a middle and the last of the 25 frames; values 31 and 33 lie on either side of the
  // point where the latent index wraps to 0.
  for (const std::size_t frame : {0u, 17u, 24u})
    for (const std::size_t n : {0u, 31u, 33u, 1023u})
      EXPECT_FLOAT_EQ(placed.audioPrompt[frame * 1024 + n], 2.0f * plain.audioPrompt[frame * 1024 + n % 32]);

  // One value short must be refused before the product is formed, which would otherwise read past
  // the end.
  projection.targetProj.pop_back();
  EXPECT_EQ(failure([&] { Cloner::cloneVoice(framedAudio(48000), *encoder(), projection); }),
            "Processing failed: Speaker projection holds 32768 and 32767 values, expected 32768 each");
}

TEST_F(PocketTtsVoiceClonerTest, SavedVoicesReadBackAndBadSizesAreRefused) {
  const auto voice = Cloner::cloneVoice(framedAudio(48000), *encoder(), std::nullopt);
  const fs::path file = dir.path() / "voice.bin";
  pockettest::writeBytes(file, std::string(10, 'x'));  // replaced
  Cloner::saveVoice(voice, file);
  // 25 frames * 1024 values * 4 bytes: the file holds the bare floats and no header.
  EXPECT_EQ(fs::file_size(file), 102400u);
  EXPECT_TRUE(log.contains("Saved voice to voice.bin (102.4 kB)"));
  const auto loaded = Cloner::loadVoice(file);
  EXPECT_EQ(loaded.promptLength, 25);
  // Compared exactly, since saving must not round the values.
  EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
  EXPECT_TRUE(log.contains("Loaded voice from voice.bin: 25 frames (102.4 kB)"));

  // Whole frames of 4,096 bytes, and up to three bytes past the last float; every
  // refusal names the file.
  struct Case {
    std::size_t bytes;
    int frames;           // when it loads
    std::string failure;  // when it does not
  };
  const std::string inFile = " (" + file.string() + ")";
  // The size is divided by 4 with the remainder dropped: 4099 bytes are 1024 floats, one frame,
  // while 4100 bytes are 1025 floats and no whole number of frames. 516096 bytes are 126 whole
  // frames, so there the cap refuses.
  for (const Case& c : std::vector<Case>{
           {0, 0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)" + inFile},
           {4095, 0,
            "Processing failed: Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)" + inFile},
           {4096, 1, ""},
           {4097, 1, ""},
           {4099, 1, ""},
           {4100, 0,
            "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)" + inFile},
           {6000, 0,
            "Processing failed: Invalid voice file size: 6000 bytes (not divisible by embedding dim 1024)" + inFile},
           {8195, 2, ""},
           {516096, 0, "Processing failed: Voice file too large: 126 frames (max 125)" + inFile}}) {
    // Zero bytes read as 0.0, a finite value, so the length alone decides.
    pockettest::writeBytes(file, std::string(c.bytes, '\0'));
    if (c.failure.empty())
      EXPECT_EQ(Cloner::loadVoice(file).promptLength, c.frames) << c.bytes;
    else
      EXPECT_EQ(failure([&] { Cloner::loadVoice(file); }), c.failure) << c.bytes;
  }
}

// A cloned voice is read only from a regular file of at most 125 frames (512,000 bytes and
// up to three ignored), judged from its size first, and only when its values are finite.
TEST_F(PocketTtsVoiceClonerTest, VoiceFilesAreRegularFilesOfAtMost125FramesOfFiniteValues) {
  const fs::path file = dir.path() / "voice.bin";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  {
    // Opening a FIFO for reading normally waits for a writer, so a loader that opened the path
    // before checking its type would hang here. The inner block ends the guard before the path is
    // removed.
    const vesk::testing::FifoRelease release(file, std::chrono::seconds(30));
    EXPECT_EQ(failure([&] { Cloner::loadVoice(file); }),
              "Processing failed: Voice file " + file.string() + " is a FIFO, not a regular file");
  }
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(failure([&] { Cloner::loadVoice(file); }),
            "Processing failed: Voice file " + file.string() + " is a folder, not a regular file");
  fs::remove(file);

  pockettest::writeBytes(file, "");
  // 2^30 / 4096 = 262144 frames. The refusal must come from the size alone, without reading a
  // gigabyte.
  fs::resize_file(file, std::uintmax_t{1} << 30);  // sparse
  EXPECT_EQ(failure([&] { Cloner::loadVoice(file); }),
            "Processing failed: Voice file too large: 262144 frames (max 125) (" + file.string() + ")");
  // 125 * 4096 = 512000 bytes and three more, the largest size that loads.
  fs::resize_file(file, 512003);
  EXPECT_EQ(Cloner::loadVoice(file).promptLength, 125);
  // The fourth extra byte completes another float, 128001 in all, so the file no longer divides
  // into frames.
  fs::resize_file(file, 512004);
  EXPECT_EQ(failure([&] { Cloner::loadVoice(file); }),
            "Processing failed: Invalid voice file size: 512004 bytes (not divisible by embedding dim 1024) (" +
                file.string() + ")");

  for (const auto& [value, kind] : {std::pair{std::numeric_limits<float>::quiet_NaN(), "NaN"},
                                    {-std::numeric_limits<float>::infinity(), "an infinity"}}) {
    std::vector<float> frames(2048, 0.5f);
    frames[1024 + 5] = value;
    // A second bad value later in the same frame: the message must name the first one, at index
    // 1024 + 5.
    frames[2000] = value;
    pockettest::writeBytes(file, pockettest::floatBytes(frames));
    EXPECT_EQ(failure([&] { Cloner::loadVoice(file); }),
              "Processing failed: Voice file " + file.string() + " holds " + kind + " at frame 1, value 5");
  }
}

TEST_F(PocketTtsVoiceClonerTest, ReadsRecordingsOfAnyRateAsMono24kHz) {
  // Two seconds at 48 kHz of the framed audio's values at half the rate.
  std::vector<float> slow(96000);
  // 0.01 radians a sample is about 76 Hz at 48 kHz, far below the 12 kHz that 24 kHz audio can
  // carry, so resampling keeps the tone.
  for (std::size_t n = 0; n < slow.size(); ++n) slow[n] = std::sin(static_cast<float>(n) * 0.01f) * 0.5f;
  const auto wav = AudioWAV::data(slow, 48000, false);
  const fs::path file = dir.path() / "reference.wav";
  pockettest::writeBytes(file, std::string(wav.begin(), wav.end()));
  const auto samples = Cloner::loadAudio(file);
  // Half the rate gives half of the 96000 samples; the tolerance leaves room for the resampler's
  // edges.
  EXPECT_NEAR(static_cast<double>(samples.size()), 48000.0, 10.0);
  // This overload takes the path and does the loading itself.
  EXPECT_EQ(Cloner::cloneVoice(file, *encoder(), std::nullopt).promptLength, 25);

  const auto empty = AudioWAV::data({}, 24000, false);
  pockettest::writeBytes(file, std::string(empty.begin(), empty.end()));
  // The inner error is wrapped whole, so its "Processing failed: " prefix appears a second time.
  EXPECT_EQ(failure([&] { Cloner::loadAudio(file); }),
            "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");
  // Only the start is compared, because the rest describes why the file could not be opened.
  EXPECT_TRUE(failure([&] {
                Cloner::loadAudio(dir.path() / "missing.wav");
              }).starts_with("Processing failed: Failed to load audio file: "));
}

}  // namespace
}  // namespace corvane
