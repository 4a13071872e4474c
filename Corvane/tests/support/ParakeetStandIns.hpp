#pragma once
// Tiny stand-ins for the Parakeet TDT models that honour the real feature names,
// shapes and data types, and whose outputs a test scripts through its input:
//
// - Audio carries markers. Encoder frame f covers samples [f*1280, f*1280 + H): the
//   encoder copies them into the frame, so sample f*1280 + k is feature k of frame f.
// - The joint reads features of its encoder step: 0 = token + 1 (0 means the blank),
//   1 = duration class, 2 = probability; with top-K, features 4 ... 4+K-1 are the
//   candidate ids and the next K the logits. A frame's token is answered as the
//   blank once the decoder has been fed it (the projection holds the last token).
// - The decoder outputs the fed token in every projection element, counts its calls
//   in the hidden state (h_out = h_in + 1) and keeps the last fed token in the cell state.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ChunkToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int standInSamplesPerFrame = 1280;

vesk::testing::OnnxGraph decoderGraph(int layers, bool hiddenLast = false);
// With `failingToken`, a frame whose marker is that token makes the joint fail (a
// runtime error of the model) instead of answering. A joint that `loops` answers a
// frame's token however often the decoder was fed it, as a decoder that loops on noise or
// music does.
vesk::testing::OnnxGraph jointGraph(int hiddenSize, int blankId, int topK = 0,
                                    std::optional<int> failingToken = std::nullopt, bool loops = false);
// "audio_signal", "audio_length" -> "mel" (the samples unchanged).
vesk::testing::OnnxGraph preprocessorGraph();
// "mel", "audio_length" -> "encoder" [1, H, 188] (or [1, 188, H]), "encoder_length".
// `arithmeticLayers` rounds of an H × H matrix product over the frames (whose result the
// output does not depend on) give the stand-in the cost of a real encoder: 188·H² multiply-
// adds each.
vesk::testing::OnnxGraph encoderGraph(int hiddenSize, bool timeMajor = false, int arithmeticLayers = 0);
// Preprocessor and encoder in one: "audio_signal", "audio_length" -> "encoder", "encoder_length".
vesk::testing::OnnxGraph fusedFrontEndGraph(int hiddenSize);

// One marker in encoder frame `frame` of `samples`.
struct Marker {
  int frame;
  int token;
  int durationClass = 1;
  float probability = 0.9f;
};
void writeMarkers(std::vector<float>& samples, const std::vector<Marker>& markers, int64_t firstFrame = 0);
// The token ids of `tokens`, in order.
inline std::vector<int64_t> tokenIds(const std::vector<ChunkToken>& tokens) {
  std::vector<int64_t> ids;
  for (const ChunkToken& token : tokens) ids.push_back(token.token);
  return ids;
}

// `sampleCount` samples of silence carrying the markers.
std::vector<float> audioWith(int64_t sampleCount, const std::vector<Marker>& markers);

// The four compiled v3 models and "parakeet_vocab.json" (piece i of token id i) in
// `repositoryFolder`. Returns the folder.
std::filesystem::path writeV3Bundle(const std::filesystem::path& repositoryFolder,
                                    const std::vector<std::string>& pieces,
                                    std::optional<int> failingToken = std::nullopt);

}  // namespace corvane::standin

namespace corvane {
struct AsrModels;
}

namespace corvane::standin {

// Word pieces "▁w<id>" for ids 0 ... count-1.
std::vector<std::string> wordPieces(int count);
// A v3 bundle loaded from stand-in models written under `folder`.
AsrModels loadV3Models(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                       std::optional<int> failingToken = std::nullopt);
// The v3 bundle that writeV3Bundle wrote in `folder` (perhaps with models replaced), loaded.
AsrModels loadV3Bundle(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                       const platform::ml::MLModelConfiguration& configuration = {});
// A float WAV file of the samples at 16 kHz.
void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, double sampleRate = 16000);

}  // namespace corvane::standin
