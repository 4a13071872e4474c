#pragma once
// Stand-ins for the Oskel encoder and bucket synthesizers with the real feature names,
// shapes and element types, scripted so that the audio says which ids went in and for how
// many frames:
//
// - encoder: "m_p" holds id / 256 × x_mask in channel 0 and 0 elsewhere; "logs_p" is
//   ln(1 / 8192) in channel 1 and −30 elsewhere, so channel 1 carries faint seeded noise and
//   every other channel none; "logw" is ln(0.5 + id mod 4), so at speed 1 a token lasts
//   1 + id mod 4 frames (`oskelStandInFrames`).
// - synthesizer of bucket B: frame t is 256 samples, the first 128 holding
//   z_p[0, t] + z_p[1, t] (the id / 256 plus the noise) and the last 128 the number of ones
//   in "y_mask" / 4096.
//
// `decodeOskelAudio` reads each frame from samples 124 and 131, which the 5 ms edge fade
// never reaches.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "Corvane/TTS/Oskel/OskelVariant.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

struct OskelEncoderOptions {
  // The element type of the three outputs.
  vesk::testing::TensorType outputType = vesk::testing::TensorType::Float;
  // Every "logw" value, in place of the id's duration.
  std::optional<float> constantLogw{};
};

vesk::testing::OnnxGraph oskelEncoderGraph(OskelVariant variant, const OskelEncoderOptions& options = {});
vesk::testing::OnnxGraph oskelSynthesizerGraph(OskelVariant variant, int frames);

// The encoder and the eight bucket synthesizers in `folder`; returns `folder`.
std::filesystem::path writeOskelRepository(const std::filesystem::path& folder, OskelVariant variant,
                                           const OskelEncoderOptions& options = {});

// The frames a token of `id` lasts at speed 1.
inline int oskelStandInFrames(std::int32_t id) { return 1 + id % 4; }

struct OskelFrame {
  int id = 0;            // the id spoken in the frame
  int spokenFrames = 0;  // the ones in the synthesizer's "y_mask"
  float value = 0;       // the frame's first half as it came out: id / 256 plus the noise
};
std::vector<OskelFrame> decodeOskelAudio(const std::vector<float>& samples);

// Consecutive frames of one id as (id, frames).
std::vector<std::pair<int, int>> oskelRuns(const std::vector<OskelFrame>& frames);

// The chunks of a manager's output: each chunk's runs and the zero samples before it.
// A chunk starts where its first frame's second half begins, 128 samples in: the first
// run of eight equal positive samples that are a whole number of 1/4096.
struct OskelSpokenChunk {
  std::size_t pauseBefore = 0;
  std::vector<std::pair<int, int>> runs;
};
std::vector<OskelSpokenChunk> decodeOskelSpeech(const std::vector<float>& samples);

}  // namespace corvane::standin
