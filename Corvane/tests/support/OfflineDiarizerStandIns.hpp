#pragma once
// Tiny stand-ins for the offline diarizer's four models, honouring their feature
// names, shapes and data types, and whose outputs the audio scripts. Every sample of a
// recording carries a code: ten times its value, rounded, is the powerset class of the
// voices speaking at that moment, with voice v (1 ... 3) always in local slot v − 1
// (0 nobody, 1-3 one voice, 4 voices 1+2, 5 1+3, 6 2+3). Codes do not depend on where
// a window starts, so overlapping windows hear the same thing.
//
// - Segmentation: "audio" [n, 1, 160000] → "segments" [n, 589, 7], frame f reading the
//   sample at f × 160000 / 589 and answering its class one-hot.
// - FBank: "audio" [1, 1, 160000] → "fbank_features" [1, 589, 3], the 0/1 activity of
//   each voice in each frame.
// - Embedding: "fbank_features" + "weights" [1, 589] → "embedding" [1, 256]: each
//   voice's weighted share of the frames times its direction (voiceEmbedding), so a
//   mask over one voice alone gives exactly its direction.
// - PldaRho: "embeddings" [n, 256] → "rho" [n, 128], the first 128 values times
//   `pldaScale`; psi is `pldaPsi` throughout, so voices lie far apart for VBx.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin::offline {

inline constexpr std::int64_t windowSamples = 160000;
inline constexpr std::int64_t frames = 589;
inline constexpr int voiceCount = 3;
inline constexpr float voiceEmbeddingLength = 4.0f;
inline constexpr float pldaScale = 5.0f;
inline constexpr double pldaPsi = 10.0;

// With `firstWindowOnly`, "segments" is [589, 7]: the first window of the batch.
vesk::testing::OnnxGraph segmentationGraph(bool firstWindowOnly = false);
vesk::testing::OnnxGraph fbankGraph();
vesk::testing::OnnxGraph embeddingGraph();
vesk::testing::OnnxGraph pldaGraph();

// psi: 128 values of `pldaPsi`.
std::vector<double> psi();
// "plda-parameters.json" holding `values` as Base64 little-endian floats.
std::string pldaParametersJson(const std::vector<float>& values);

// The four compiled models and "plda-parameters.json" in `folder`.
void writeModels(const std::filesystem::path& folder);
// The models written under `folder` and loaded from there, without the hub.
OfflineDiarizerModels loadModels(const std::filesystem::path& folder);

// What the embedding model answers for a voice alone (1 ... 3).
std::vector<float> voiceEmbedding(int voice);

// One voice speaking from `start` to `end` seconds.
struct Turn {
  int voice;
  double start;
  double end;
};
// `seconds` of 16 kHz audio whose codes make the stand-ins hear the turns; at most
// two voices at once.
std::vector<float> recording(double seconds, const std::vector<Turn>& turns);

}  // namespace corvane::standin::offline
