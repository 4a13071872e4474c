#pragma once
// Stand-ins for the seven Kokoro stage models with the real feature names and element
// types, scripted so that the audio says what went in:
//
// - postAlbert: duration_i = (2 + id_i mod 3) × style_s[0] ÷ speed; "d" and "t_en" carry
//   the ids on.
// - alignment: each frame takes the id of the token whose durations cover it.
// - vocoder and tail: one frame is `samplesPerFrame` samples of a tone with (3 + id)
//   whole cycles per frame at amplitude 0.5, plus a constant level that is the mean of
//   style_timbre[0] as the noise stage (single precision) and the vocoder (half precision)
//   received it.
//
// `decodeAudio` reads the frames back (each tone by its strongest frequency bin, the level
// relative to the tone, so peak normalization does not hide it) and joins equal frames
// into runs: the ids, their durations (speed included) and the voice's timbre.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int varoreDezSamplesPerFrame = 240;

vesk::testing::OnnxGraph varoreDezStageGraph(const std::string& bundleName);

// The seven bundles into `folder`; `skip` leaves one out. Returns `folder`.
std::filesystem::path writeVaroreDezStages(const std::filesystem::path& folder, const std::string& skip = "");

// A vocabulary file of character → id.
void writeVaroreDezVocab(const std::filesystem::path& file, const std::map<std::string, int>& entries);

// The level a voice pack of `code` gives for a phoneme string of `characterCount` characters.
float varoreDezTimbre(float code, long long characterCount);
// A voice file whose row r has timbre code + (r mod 128) / 1024 and style_s[0] = `pace`.
std::vector<float> varoreDezVoice(float code, float pace = 1.0f);
void writeVaroreDezVoice(const std::filesystem::path& file, float code, float pace = 1.0f);

struct VaroreDezRun {
  int id = 0;
  int frames = 0;
  float timbre = 0;  // the level, relative to a tone of amplitude 0.5
};
std::vector<VaroreDezRun> decodeVaroreDezAudio(const std::vector<float>& samples);

}  // namespace corvane::standin
