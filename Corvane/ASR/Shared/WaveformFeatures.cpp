/*
 * Takes audio from raw samples to the fixed-size array an encoder reads, in steps the caller
 * chains. The samples are scaled and sent through the preprocessor model, the frame count is read
 * from the result, a bucket length is picked for it, and the frames are copied into a zeroed array
 * of that length. No state is kept between calls.
 */
#include "Corvane/ASR/Shared/WaveformFeatures.hpp"

#include <algorithm>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace corvane::WaveformFeatures {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

BundleFile preprocessorFile(std::string path, int featureDim) {
  return {.role = "Preprocessor",
          .path = std::move(path),
          .computeUnits = platform::ml::MLComputeUnits::cpuOnly,
          .contract = ModelContract{
              .inputs = {{.name = "waveform", .shapes = {{1, "samples"}}, .meaning = "16 kHz mono audio × 32768"}},
              .outputs = {{.name = "features",
                           .shapes = {{1, "frames", featureDim}},
                           .meaning = "feature frames of 60 ms, one after another"}}}};
}

std::shared_ptr<MLMultiArray> run(const platform::ml::MLModel& preprocessor, std::span<const float> audio, float scale,
                                  const std::string& family) {
  auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(audio.size())},
                                                 MLMultiArrayDataType::float32);
  // Scaling writes straight into the model's input array, so the caller's samples stay unchanged.
  // With a scale of 32768, a sample of 0.5 becomes 16384.
  platform::dsp::scale(audio.data(), scale, waveform->data<float>(), audio.size());
  const MLDictionaryFeatureProvider output =
      preprocessor.prediction(MLDictionaryFeatureProvider{{"waveform", waveform}});
  auto features = output.multiArray("features");
  // frameCount reads the second size without a check of its own and relies on this test.
  if (!features || features->shape().size() < 2)
    throw ASRError::processingFailed(family + " preprocessor produced no `features`");
  return features;
}

int64_t frameCount(const MLMultiArray& features) { return features.shape()[1]; }

std::shared_ptr<MLMultiArray> padded(const MLMultiArray& features, int64_t frames, int64_t bucket, int64_t width) {
  auto speech = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bucket, width}, MLMultiArrayDataType::float32);
  // The copy is bounded by the source, not by the destination, so frames must not exceed bucket.
  // When pickBucket falls back to its last entry, the caller has to cut the count first: 250
  // frames with buckets 100 and 200 give 200.
  const int64_t count = std::min(frames * width, features.count());
  float* destination = speech->data<float>();
  if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
    std::copy_n(features.data<float>(), count, destination);
  } else {
    for (int64_t i = 0; i < count; ++i) destination[i] = static_cast<float>(features.value(i));
  }
  return speech;
}

int pickBucket(std::span<const int> buckets, int64_t frames) {
  // The list must not be empty, because the fallback reads its last element.
  for (const int bucket : buckets)
    if (frames <= bucket) return bucket;
  return buckets.back();
}

std::shared_ptr<MLMultiArray> scalarInt32(int64_t value) {
  auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
  array->setValue(0, static_cast<double>(value));
  return array;
}

}  // namespace corvane::WaveformFeatures
