#pragma once
// Stand-ins for the Paraformer and SenseVoice bundles with the real file names, tensor
// names, shapes and types, scripted by markers in the audio:
//
// - A marker is a stretch of constant level 0.1 + 0.05 × channel (10 channels), 180 ms
//   long by default; the rest of the audio is silent.
// - Both preprocessors turn the waveform into 60 ms frames: frame t holds the first 560
//   samples of the t-th block of 960 (a trailing partial block gives no frame).
// - An encoder frame is voiced for a channel when its 560 values are all equal and at a
//   marker's level (frames that straddle a marker's edge are not), and only below
//   "speech_lengths".
// - Paraformer: "enc_out" is the one-hot channel of each voiced frame; the CIF predictor
//   weighs the second frame of each marker 1 and every other frame 0, so each marker fires
//   one token with its channel as embedding; the decoder answers token 100 + channel for
//   each embedding, and token 20 everywhere when "tn" is not the number of embeddings.
// - SenseVoice: "ctc_logits" has four query positions before one position per frame:
//   "<|zh|>" for language 0 (else the word "LANG"), "<|NEUTRAL|>", "<|Speech|>", and
//   "<|withitn|>" for text normalisation 15 (else the word "NOITN"); then token
//   100 + channel on each voiced frame and the blank elsewhere.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int markerChannels = 10;
inline constexpr int markerFirstWordToken = 100;
inline constexpr int paraformerTokenCountErrorToken = 20;
inline constexpr int64_t markerSamples = 2880;  // 180 ms

struct LevelMarker {
  int64_t start;
  int channel;
};

// `sampleCount` samples, silent but for the markers (each `length` samples long).
std::vector<float> markerAudio(int64_t sampleCount, const std::vector<LevelMarker>& markers,
                               int64_t length = markerSamples);
// Markers every `spacing` samples from `first` until `end`, no channel twice in a row.
std::vector<LevelMarker> markerSequence(int64_t first, int64_t end, int64_t spacing, uint32_t seed = 1);
// The text the stand-ins give for the markers: "w<c>" words joined by spaces.
std::string markerText(const std::vector<LevelMarker>& markers);

vesk::testing::OnnxGraph waveformPreprocessorGraph();
vesk::testing::OnnxGraph paraformerEncoderGraph();
vesk::testing::OnnxGraph paraformerCifGraph();
vesk::testing::OnnxGraph paraformerDecoderGraph();
vesk::testing::OnnxGraph senseVoiceEncoderGraph();

// The Paraformer fp16 and int8 bundles and an array "vocab.json" ("▁w<c>" for 100 + c).
std::filesystem::path writeParaformerBundle(const std::filesystem::path& folder);
// The SenseVoice encoders of every precision and an object "vocab.json" (tags 24 … 28,
// "▁LANG" 30, "▁NOITN" 31, "▁w<c>" for 100 + c).
std::filesystem::path writeSenseVoiceBundle(const std::filesystem::path& folder);

}  // namespace corvane::standin
