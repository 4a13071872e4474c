#pragma once
// Stand-ins for the four Canary models with the real file names, tensor names, shapes
// and data types, scripted by marker frames in the audio:
//
// - A marker is 1280 samples (one encoder frame) at the level 0.01 × k, k = 1 … 99. The
//   preprocessor averages each 160 samples into row 0 of "processed" [1, 128, 1501]; the
//   encoder averages 8 of those per frame into hidden row 0 of "encoder" [1, 1024, 188]
//   as round(100 × mean) (valid frames: the length / 8, rounded up).
// - The decoder answers, at the last filled position of "decoder" [1, L, 1024], the
//   (n − 10)-th run of equal markers among the valid frames (n: filled positions) as
//   token 1000 + k, and the end token 3 when the runs are used up. It answers
//   `promptErrorToken` when the first ten ids are not the English transcription prompt,
//   and `positionErrorToken` at every other position. The projection turns hidden row 0
//   into one-hot logits [1, 16384].
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Corvane/ASR/Canary/CanaryPrecision.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin::canary {

inline constexpr int firstWordToken = 1000;
inline constexpr int promptErrorToken = 50;
inline constexpr int positionErrorToken = 51;
// Markers whose token has no piece, and whose piece is a "<|…|>" tag.
inline constexpr int unknownMarker = 98;
inline constexpr int tagMarker = 99;
inline constexpr int64_t markerSamples = 1280;

struct ModelOptions {
  // The decoder's sequence length as its "input_ids" declares it.
  int64_t decoderPositions = 128;
  // The encoder leaves out "encoder_length"; it gives "encoder" as 16-bit floats.
  bool encoderWithoutLength = false;
  bool encoderFloat16 = false;
};

vesk::testing::OnnxGraph preprocessorGraph();
vesk::testing::OnnxGraph encoderGraph(const ModelOptions& options = {});
vesk::testing::OnnxGraph decoderGraph(const ModelOptions& options = {});
vesk::testing::OnnxGraph projectionGraph();

// The four models of the precision and "vocab.json" ("▁m<k>" for 1000 + k, "<|nospeech|>"
// for the tag marker, nothing for the unknown one, the error tokens and "<|…|>" specials)
// in `folder`. Returns the folder.
std::filesystem::path writeBundle(const std::filesystem::path& folder, CanaryPrecision precision,
                                  const ModelOptions& options = {});

struct Marker {
  int64_t frame;  // global encoder frame: samples [frame × 1280, + 1280)
  int value;      // k
};
std::vector<float> audio(int64_t sampleCount, const std::vector<Marker>& markers);
// Markers every `spacing` frames from `first` to before `end`, their values cycling
// through 1 … 60 so that no four in a row repeat, leaving out the frames that end a
// 15 s window half-way (187, 337, …).
std::vector<Marker> markerSequence(int64_t first, int64_t end, int64_t spacing);
// "m<k>" words joined by spaces.
std::string expectedText(const std::vector<Marker>& markers);

}  // namespace corvane::standin::canary
