#pragma once
// Test recordings made of real speech: phrases spoken by Debian's espeak-ng (run as a
// child process), joined with stretches of silence and covered with a little noise.
// The recording knows where its speech lies, so detectors can be checked against it.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace corvane::testing {

// Writes the phrase as espeak-ng speaks it with `voice` into a WAV file (22,050 Hz).
// Throws std::runtime_error when espeak-ng cannot be run.
void speakToFile(const std::string& text, const std::filesystem::path& wav, const std::string& voice = "en-us");
// The same phrase converted to 16 kHz mono samples.
std::vector<float> speak(const std::string& text, const std::string& voice = "en-us");

struct SpokenRecording {
  std::vector<float> samples;
  // Samples [start, end) of each phrase, from its first to its last sample louder than
  // 1% of full scale (espeak-ng leaves some silence around the voice).
  struct Region {
    int64_t start;
    int64_t end;
  };
  std::vector<Region> speech;
};

class SpokenRecordingBuilder {
 public:
  // White noise of standard deviation `noiseLevel` is added everywhere, drawn from `seed`.
  explicit SpokenRecordingBuilder(float noiseLevel = 0.003f, uint32_t seed = 1);

  SpokenRecordingBuilder& silence(double seconds);
  // A stretch of louder white noise that is not speech.
  SpokenRecordingBuilder& noise(double seconds, float level);
  SpokenRecordingBuilder& phrase(const std::vector<float>& spoken);
  SpokenRecording build() const;

 private:
  float noiseLevel_;
  uint32_t seed_;
  std::mt19937 burstGenerator_;
  SpokenRecording recording_;
};

}  // namespace corvane::testing
