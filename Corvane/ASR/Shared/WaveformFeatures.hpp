#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The waveform front end of the Paraformer and SenseVoice families: a preprocessor model
// turns 16-bit-scaled samples into feature frames, which reach the encoder zero-padded
// to one of a few fixed lengths.
namespace WaveformFeatures {

// The bundle entry of the preprocessor at `path` ("Preprocessor", on the CPU), with the
// contract that `run` relies on: "waveform" [1, samples] in, "features" [1, frames,
// `featureDim`] out.
BundleFile preprocessorFile(std::string path, int featureDim);

// Runs `preprocessor` on the samples × `scale` as "waveform" [1, N] and returns its
// "features" [1, T, width]. A missing output is ASRError::processingFailed
// "<family> preprocessor produced no `features`"; prediction errors pass through.
std::shared_ptr<platform::ml::MLMultiArray> run(const platform::ml::MLModel& preprocessor, std::span<const float> audio,
                                                float scale, const std::string& family);

// The number of frames of a features array (its second size).
int64_t frameCount(const platform::ml::MLMultiArray& features);

// A float32 [1, bucket, width] array of zeros holding the first `frames` × `width`
// values of `features` in storage order (a block copy for dense float32 features, else
// element by element).
std::shared_ptr<platform::ml::MLMultiArray> padded(const platform::ml::MLMultiArray& features, int64_t frames,
                                                   int64_t bucket, int64_t width);

// The first of `buckets` (ascending) that holds `frames`; the last one when none does.
int pickBucket(std::span<const int> buckets, int64_t frames);

// A [1] int32 array holding `value`.
std::shared_ptr<platform::ml::MLMultiArray> scalarInt32(int64_t value);

}  // namespace WaveformFeatures

}  // namespace corvane
