/*
 * Has espeak-ng speak phrases and assembles them into recordings with known speech regions. speak
 * waits for the child process to write its file, then loads that as samples, which phrase appends
 * and measures. The builder's calls append in order to one clean recording, and build adds the
 * background noise to a copy.
 */
#include "Corvane/tests/support/SpokenAudio.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "Corvane/Shared/AudioConverter.hpp"
#include "tests/support/TempDir.hpp"

// POSIX leaves this declaration to the program; the child is given this environment.
extern char** environ;

namespace corvane::testing {

void speakToFile(const std::string& text, const std::filesystem::path& wav, const std::string& voice) {
  std::vector<std::string> arguments{"espeak-ng", "-v", voice, "-w", wav.string(), text};
  // These pointers reach into `arguments`, which must stay unchanged until the spawn. No shell is
  // involved, so quotes and spaces in the text need no escaping.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("espeak-ng could not be started");
  int status = 0;
  // Waiting also ensures that the child has finished writing before the caller reads the file.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("espeak-ng failed to speak \"" + text + "\"");
}

std::vector<float> speak(const std::string& text, const std::string& voice) {
  vesk::testing::TempDir folder;
  speakToFile(text, folder / "phrase.wav", voice);
  return AudioConverter().resampleAudioFile(folder / "phrase.wav");
}

SpokenRecordingBuilder::SpokenRecordingBuilder(float noiseLevel, uint32_t seed)
    : noiseLevel_(noiseLevel), seed_(seed), burstGenerator_(seed + 1) {}

SpokenRecordingBuilder& SpokenRecordingBuilder::silence(double seconds) {
  recording_.samples.resize(recording_.samples.size() + static_cast<std::size_t>(std::lround(seconds * 16000)), 0.0f);
  return *this;
}

SpokenRecordingBuilder& SpokenRecordingBuilder::noise(double seconds, float level) {
  std::normal_distribution<float> burst(0.0f, level);
  // The generator carries on between calls, so successive bursts differ.
  for (long i = std::lround(seconds * 16000); i > 0; --i) recording_.samples.push_back(burst(burstGenerator_));
  return *this;
}

SpokenRecordingBuilder& SpokenRecordingBuilder::phrase(const std::vector<float>& spoken) {
  const auto offset = static_cast<int64_t>(recording_.samples.size());
  int64_t first = -1, last = -1;
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    if (std::fabs(spoken[i]) <= 0.01f) continue;
    if (first < 0) first = static_cast<int64_t>(i);
    last = static_cast<int64_t>(i);
  }
  // Thrown before anything is appended, so the recording stays unchanged.
  if (first < 0) throw std::invalid_argument("the phrase holds no sound");
  recording_.samples.insert(recording_.samples.end(), spoken.begin(), spoken.end());
  // The end is exclusive: at offset 16000, loud samples from 800 to 20799 give [16800, 36800).
  recording_.speech.push_back({offset + first, offset + last + 1});
  return *this;
}

SpokenRecording SpokenRecordingBuilder::build() const {
  SpokenRecording recording = recording_;
  // Seeded afresh at each call, so building twice without changes gives identical samples.
  std::mt19937 generator(seed_);
  std::normal_distribution<float> noise(0.0f, noiseLevel_);
  for (float& sample : recording.samples) sample += noise(generator);
  return recording;
}

}  // namespace corvane::testing
