#pragma once
// Stand-ins for the Cohere encoder and cache-external decoder with the real tensor names,
// shapes and data types, scripted by tones in the audio:
//
// - A token is a tone of one of 15 channels (500 Hz × (channel + 1)), 160 ms long; the
//   encoder reads the mel band of each channel's frequency from the normalised
//   spectrogram, and an encoder frame (8 mel frames) is voiced for the loudest channel
//   when its mean is above 2.5. "hidden_states" [1, 438, 2] holds (channel, voiced).
// - The decoder counts its steps in the key cache of layer 0 (it adds 1 at the step's
//   position and reads the sum back), so a loop that does not carry the caches from each
//   step's outputs into the next step's inputs goes wrong. At step s it answers the
//   (s − 9)-th run of voiced frames inside the cross-attention mask's valid frames as
//   token 100 + channel, and the end token once the runs are used up; a self-attention
//   mask whose zeros are not the s + 1 filled positions makes it answer token 20.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Corvane/ASR/Cohere/CohereModels.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int cohereChannels = 15;
inline constexpr int cohereFirstWordToken = 100;
inline constexpr int cohereMaskErrorToken = 20;
inline constexpr int64_t cohereToneSamples = 2560;  // 160 ms

struct CohereStandInOptions {
  CohereDecoderVariant variant = CohereDecoderVariant::v2;
  // The decoder's cache and mask type: Float16 or Float.
  vesk::testing::TensorType cacheType = vesk::testing::TensorType::Float16;
};

vesk::testing::OnnxGraph cohereEncoderGraph();
vesk::testing::OnnxGraph cohereDecoderGraph(const CohereStandInOptions& options = {});

// The encoder, the variant's decoder and "vocab.json" ("<|...|>" pieces for 0 … 16, "▁w<c>"
// for token 100 + c, "▁MASKERROR" for 20) in `folder`. Returns the folder.
std::filesystem::path writeCohereBundle(const std::filesystem::path& folder, const CohereStandInOptions& options = {});

// One tone: channel `channel` from sample `start`.
struct CohereTone {
  int64_t start;
  int channel;
};
// `sampleCount` samples of low noise (of RMS `noiseLevel`, −50 dBFS by default) carrying
// the tones.
inline constexpr float cohereNoiseLevel = 0.003f;
std::vector<float> cohereAudio(int64_t sampleCount, const std::vector<CohereTone>& tones,
                               float noiseLevel = cohereNoiseLevel);
// Tones every `spacing` samples from `first` on, the channels following a sequence in
// which no four consecutive channels repeat elsewhere (so that windows can only agree
// where they heard the same tones), until `end`.
std::vector<CohereTone> cohereToneSequence(int64_t first, int64_t end, int64_t spacing, uint32_t seed = 1);
// The same sequence of channels, at the given starts.
std::vector<CohereTone> cohereToneSequence(const std::vector<int64_t>& starts, uint32_t seed = 1);
// The text the stand-ins give for the tones: "w<c>" words joined by spaces.
std::string cohereExpectedText(const std::vector<CohereTone>& tones);

}  // namespace corvane::standin
