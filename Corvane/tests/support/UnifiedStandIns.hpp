#pragma once
// Stand-ins for the unified family's models with the real file names, tensor names and
// data types, scripted by tones in the audio:
//
// - A token is a 160 ms tone of one of 16 channels (mel bands 20, 26, …, 110; token
//   100 + channel, piece "▁w<channel>"). The encoder gathers the channels' bands from the
//   normalised mel frames and averages each encoder frame's 8 mel frames: "encoder"
//   [1, 16, frames], "encoder_length" the valid mel frames / 8, rounded up.
// - The joint answers the loudest channel of the frame when it is above 2.0, and the
//   blank otherwise or when the decoder was just fed that token (a tone is one token);
//   `repeatChannel` keeps answering its token (the symbol limit ends it); a frame of
//   `flakyChannel` answers the blank, except that the joint fails now and then (a seeded
//   draw) when its failure rate is not 0. "token_prob" is the logistic of the level.
// - The decoder feeds the token back in every element of "decoder", counts its runs in
//   the hidden state (h_out = h_in + 1) and keeps the fed token in the cell state.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin::unified {

inline constexpr int channels = 16;
inline constexpr int firstToken = 100;
inline constexpr int repeatChannel = 15;
inline constexpr int flakyChannel = 14;
inline constexpr int64_t toneSamples = 2560;

struct ModelOptions {
  float flakyFailureRate = 0.0f;
  // The joint leaves out "token_id"; the encoder leaves out "encoder_length".
  bool jointWithoutTokenId = false;
  bool encoderWithoutLength = false;
};

// The encoder for windows of `windowSamples` (mel frames windowSamples / 160 + 1).
vesk::testing::OnnxGraph encoderGraph(int64_t windowSamples, const ModelOptions& options = {});
vesk::testing::OnnxGraph decoderGraph(const UnifiedConfig& config = {});
vesk::testing::OnnxGraph jointGraph(const ModelOptions& options = {});

// The decoder, the joint, "vocab.json" ("▁w<c>" for token 100 + c, plus `extraPieces`) and
// the offline encoder of `precision` and the streaming encoders of `streamingConfigs`, in
// `folder`. Returns the folder.
std::filesystem::path writeBundle(const std::filesystem::path& folder, UnifiedEncoderPrecision precision,
                                  const std::vector<UnifiedConfig>& streamingConfigs, const ModelOptions& options = {},
                                  const std::map<int, std::string>& extraPieces = {});

struct Tone {
  int64_t start;
  int channel;
};
// `sampleCount` samples of low noise carrying the tones.
std::vector<float> audio(int64_t sampleCount, const std::vector<Tone>& tones);
// Tones every `spacing` samples from `first` until `end`, cycling through the channels
// 0 … 13 in a shuffled order without a channel twice in a row.
std::vector<Tone> toneSequence(int64_t first, int64_t end, int64_t spacing, uint32_t seed = 1);
// "w<c>" words joined by spaces.
std::string expectedText(const std::vector<Tone>& tones);

}  // namespace corvane::standin::unified
