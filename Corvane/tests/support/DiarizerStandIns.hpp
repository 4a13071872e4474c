#pragma once
// Tiny stand-ins for the chunked diarizer's models that honour the real feature names,
// shapes and data types, and whose outputs a test scripts through the audio:
//
// - Segmentation frame f of a chunk reads sample f*270 of the chunk (589 frames): ten
//   times its value, rounded, is the frame's powerset class (0 nobody, 1-3 local
//   speaker 0-2 alone, 4 speakers 0+1, 5 0+2, 6 1+2), answered as a one-hot score row.
// - The embedding model reads sample f*270 + 1 of each frame: ten times its value,
//   rounded, is the voice speaking (1 ... voiceCount, 0 nobody). Each embedding row is
//   the mask-weighted share of each voice among the masked frames times that voice's
//   embedding (voiceEmbedding), so a mask over one voice gives exactly its embedding.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin::diarizer {

inline constexpr int64_t segmentationFrames = 589;
inline constexpr int64_t samplesPerFrame = 270;
inline constexpr int64_t chunkSamples = 160000;
inline constexpr int voiceCount = 8;

// "audio" [1, 1, 160000] -> "segments" [1, 589, 7].
vesk::testing::OnnxGraph segmentationGraph();
// "waveform" [3, 160000], "mask" [3, 589] -> "embedding" [3, 256].
vesk::testing::OnnxGraph embeddingGraph();

// "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc" in `folder`.
void writeModels(const std::filesystem::path& folder);
// The models written under `folder` and loaded from there.
DiarizerModels loadModels(const std::filesystem::path& folder);

// What the embedding model answers for a voice (1 ... voiceCount): a direction of its
// own, of length `voiceEmbeddingLength`, long enough for full quality scores.
inline constexpr float voiceEmbeddingLength = 12.0f;
std::vector<float> voiceEmbedding(int voice);

// One voice speaking from `start` to `end` seconds.
struct Turn {
  int voice;
  double start;
  double end;
};

// A recording of `seconds` whose markers make the stand-ins hear the turns, for chunks
// starting every `chunkStep` samples. In each chunk voice v takes local speaker slot
// (v − 1 + chunk index) mod 3, so slots move between chunks while voices stay; at most
// three voices, and at most two at once.
std::vector<float> recording(double seconds, const std::vector<Turn>& turns, int64_t chunkStep = chunkSamples);
// `samples` samples of one voice alone (every sample carries its marker).
std::vector<float> voiceClip(int voice, int64_t samples);

}  // namespace corvane::standin::diarizer
