// The extractor's construction and its model-facing layer: the model contract, the
// resolved input shapes, input preparation, the two model runners, the warm-up and
// single-span embedding.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <sstream>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"

namespace corvane {
namespace {

using platform::ml::MLFeatureDescription;
using platform::ml::MLFeatureType;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayDataType;

// Returns a pointer into the given map, so it holds only while that map lives; null tells the
// constructor that the model lacks the feature.
const MLFeatureDescription* find(const std::map<std::string, MLFeatureDescription>& descriptions,
                                 const std::string& name) {
  const auto found = descriptions.find(name);
  return found == descriptions.end() ? nullptr : &found->second;
}

// Used for the log line only: {1, 1, 400} gives "1×1×400", and an empty shape gives an empty
// string.
std::string joinedShape(const std::vector<std::int64_t>& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "×" : "") + std::to_string(shape[i]);
  return text;
}

// An index past the end takes the last fallback entry, and an empty fallback gives 1. The result
// is at least 1, so a zero or negative fallback entry can't reach a shape.
std::int64_t fallbackEntry(const std::vector<std::int64_t>& fallback, std::size_t index) {
  if (fallback.empty()) return 1;
  return std::max<std::int64_t>(1, index < fallback.size() ? fallback[index] : fallback.back());
}

// Shortest decimal form of a number that reads back the same, as "12.5".
std::string shortest(double value) {
  // Raises the precision until the text parses back to the same value: 12.5 prints as "1e+01",
  // then "12", then "12.5", where it stops. Seventeen digits are enough for any double. Infinity
  // and NaN leave the loop on the first pass, before the text is parsed.
  std::ostringstream candidate;
  for (int precision = 1; precision <= 17; ++precision) {
    candidate.str("");
    candidate.precision(precision);
    candidate << value;
    if (!std::isfinite(value) || std::stod(candidate.str()) == value) break;
  }
  return candidate.str();
}

}  // namespace

// Checks and shape resolution are interleaved, since each shape needs the constraint that was just
// found. A throw from any check leaves no extractor behind, so the other methods can rely on both
// models being set and on the named features having been declared.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> fbankModel,
                                                     std::shared_ptr<platform::ml::MLModel> embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
  // Logs and returns the error instead of throwing it, so that each call site reads as a visible
  // throw.
  const auto refuse = [this](const std::string& message) {
    logger_.error(message);
    return OfflineDiarizationError::processingFailed(message);
  };
  if (!fbankModel_ || !embeddingModel_) throw refuse("Offline embedding extractor needs FBANK and embedding models");
  const auto& fbank = fbankModel_->modelDescription();
  const auto& embedding = embeddingModel_->modelDescription();

  const MLFeatureDescription* audio = find(fbank.inputDescriptionsByName, fbankInputName_);
  if (!audio || !audio->multiArrayConstraint)
    throw refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
  const std::int64_t windowLength = config_.samplesPerWindow();
  // Capped at the configured window, because no more than a window of audio is ever supplied. With
  // a window of 160000 samples, a declared last dimension of 80000 gives 80000, while 240000 or a
  // flexible one gives 160000.
  audioSampleCount_ =
      std::max<std::int64_t>(1, std::min(resolveElementCount(audio->multiArrayConstraint, windowLength), windowLength));
  // The fallback has the rank the model hints at, but at least 3, with ones everywhere except the
  // last entry, which holds the sample count. With no hint and 160000 samples it is {1, 1,
  // 160000}.
  std::vector<std::int64_t> audioFallback(
      static_cast<std::size_t>(std::max<std::int64_t>(3, dimensionHint(*audio->multiArrayConstraint))), 1);
  audioFallback.back() = audioSampleCount_;
  // The declared dimensions win here, so the array can be longer than audioSampleCount_;
  // prepareFbankInput limits its copy by both.
  fbankInputShape_ = sanitizedShape(audio->multiArrayConstraint, audioFallback);

  const MLFeatureDescription* features = find(fbank.outputDescriptionsByName, fbankOutputName_);
  if (!features || features->type != MLFeatureType::multiArray)
    throw refuse("FBANK model missing `fbank_features` multiarray output");
  const MLFeatureDescription* featureInput = find(embedding.inputDescriptionsByName, fbankFeatureName_);
  if (!featureInput || featureInput->type != MLFeatureType::multiArray)
    throw refuse("Embedding model missing `fbank_features` multiarray input");
  const MLFeatureDescription* weights = find(embedding.inputDescriptionsByName, weightInputName_);
  if (!weights || !weights->multiArrayConstraint) throw refuse("Embedding model missing `weights` multiarray input");
  // Unlike the audio length, this has no upper cap: a fixed last dimension in the model replaces
  // defaultWeightFrames whether it is smaller or larger.
  weightFrameCount_ =
      std::max<std::int64_t>(1, resolveElementCount(weights->multiArrayConstraint, defaultWeightFrames));
  // Same scheme as for the audio, but with a rank of at least 2: with no hint and 500 frames the
  // fallback is {1, 500}.
  std::vector<std::int64_t> weightFallback(
      static_cast<std::size_t>(std::max<std::int64_t>(2, dimensionHint(*weights->multiArrayConstraint))), 1);
  weightFallback.back() = weightFrameCount_;
  weightInputShape_ = sanitizedShape(weights->multiArrayConstraint, weightFallback);
  // A configured batch size of 0 or less becomes 1 and anything above 32 becomes 32, so batching
  // code can divide or step by it.
  modelBatchLimit_ = std::clamp<std::int64_t>(config_.embedding.batchSize, 1, 32);
  if (!find(embedding.outputDescriptionsByName, embeddingOutputName_))
    throw refuse("Embedding model missing `embedding` multiarray output");

  logger_.debug("Offline embedding configured with FBANK input " + fbankInputName_ + "[" +
                joinedShape(fbankInputShape_) + "] → " + fbankOutputName_ + "; embedding consumes " +
                fbankFeatureName_ + " + " + weightInputName_ + "[" + joinedShape(weightInputShape_) +
                "] (frames=" + std::to_string(weightFrameCount_) + "), maxBatch=" + std::to_string(modelBatchLimit_) +
                ", output=" + embeddingOutputName_);
}

// Looks at the declared shape's last dimension only, where a value below 1 counts as flexible. {1,
// 1, -1} gives the fallback and {1, 1, 400} gives 400.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const std::optional<MLMultiArrayConstraint>& constraint,
                                                            std::int64_t fallback) {
  if (!constraint || constraint->shape.empty()) return fallback;
  const std::int64_t last = constraint->shape.back();
  return last >= 1 ? last : fallback;
}

// Takes the rank from the first source that has one, in the same order as sanitizedShape:
// enumerated shapes, declared shape, size ranges. It returns 0 if all are empty, which is why the
// constructor applies a minimum rank.
std::int64_t OfflineEmbeddingExtractor::dimensionHint(const MLMultiArrayConstraint& constraint) {
  const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
  if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<std::int64_t>(enumerated.front().size());
  if (!constraint.shape.empty()) return static_cast<std::int64_t>(constraint.shape.size());
  return static_cast<std::int64_t>(constraint.shapeConstraint.sizeRangeForDimension.size());
}

// Picks one concrete shape from a constraint that may allow several. The first enumerated shape
// goes before the declared one, since it is a size the model lists as accepted.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(
    const std::optional<MLMultiArrayConstraint>& constraint, const std::vector<std::int64_t>& fallback) {
  if (constraint) {
    const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
    if (!constraint->shape.empty()) return sanitizedShape(constraint->shape, fallback);
    const auto& ranges = constraint->shapeConstraint.sizeRangeForDimension;
    if (!ranges.empty()) {
      std::vector<std::int64_t> shape;
      // A range contributes its lower bound, the smallest size it allows; a bound below 1 is no
      // usable size and takes the fallback entry at that position.
      for (std::size_t i = 0; i < ranges.size(); ++i)
        shape.push_back(ranges[i].lowerBound >= 1 ? ranges[i].lowerBound : fallbackEntry(fallback, i));
      return shape;
    }
  }
  // Reached with no constraint or one that declares nothing; the fallback is used whole, with each
  // dimension raised to at least 1.
  std::vector<std::int64_t> shape = fallback;
  for (auto& dimension : shape) dimension = std::max<std::int64_t>(1, dimension);
  return shape;
}

// Keeps the rank of the given dimensions and replaces only the entries below 1. With fallback {1,
// 500}, {3, -1} becomes {3, 500}, and {1, -1, -1} becomes {1, 500, 500} because the last fallback
// entry repeats.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& dimensions,
                                                                    const std::vector<std::int64_t>& fallback) {
  std::vector<std::int64_t> shape;
  for (std::size_t i = 0; i < dimensions.size(); ++i)
    shape.push_back(dimensions[i] >= 1 ? dimensions[i] : fallbackEntry(fallback, i));
  return shape;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* chunk,
                                                                           std::int64_t length) const {
  auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
  // The smallest of array size, model sample count and supplied length bounds both the read and
  // the write; a negative length copies nothing. Elements past this count are not written here.
  const std::int64_t count = std::max<std::int64_t>(0, std::min({array->count(), audioSampleCount_, length}));
  std::memcpy(array->data<float>(), chunk, static_cast<std::size_t>(count) * sizeof(float));
  return array;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
  auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::float32);
  // Weights beyond the model's frame count are dropped, and a shorter vector fills just the first
  // elements of the array.
  const std::int64_t count = std::min({array->count(), weightFrameCount_, static_cast<std::int64_t>(weights.size())});
  std::copy(weights.begin(), weights.begin() + count, array->data<float>());
  return array;
}

// Output i belongs to input i, so callers can match features to windows by index. One missing
// output fails the whole batch.
std::vector<std::shared_ptr<MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<MLMultiArray>>& audioArrays) const {
  if (audioArrays.empty()) return {};
  std::vector<ZeroCopyDiarizerFeatureProvider> providers;
  providers.reserve(audioArrays.size());
  for (const auto& array : audioArrays)
    providers.push_back(ZeroCopyDiarizerFeatureProvider({{fbankInputName_, array}}));
  // The batch holds raw pointers into providers, so they are taken only once that vector is
  // complete, and it must outlive the predictions call.
  std::vector<const platform::ml::MLFeatureProvider*> batch;
  for (const auto& provider : providers) batch.push_back(&provider);
  const auto results = fbankModel_->predictions(batch);
  // A differing count would break the pairing by index, so it is refused before any result is
  // read.
  if (results.size() != audioArrays.size()) {
    throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                    " outputs for " + std::to_string(audioArrays.size()) + " inputs");
  }
  std::vector<std::shared_ptr<MLMultiArray>> outputs;
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto features = results[i].multiArray(fbankOutputName_);
    if (!features) {
      throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName_ +
                                                      " output at batch index " + std::to_string(i));
    }
    outputs.push_back(std::move(features));
  }
  return outputs;
}

// A batch of one, so single spans and the warm-up go through the same output checks as full
// batches.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(
    const std::shared_ptr<MLMultiArray>& audioArray) const {
  auto outputs = runFbankBatch({audioArray});
  if (outputs.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
  return outputs.front();
}

// Pairs one window's features with one speaker's weights, so the same features can be reused for
// several speakers. The length of the result is not checked here; PLDATransform::transform refuses
// a wrong one.
std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(
    const std::shared_ptr<MLMultiArray>& fbankFeatures, const std::shared_ptr<MLMultiArray>& weightsArray) const {
  const ZeroCopyDiarizerFeatureProvider provider(
      {{fbankFeatureName_, fbankFeatures}, {weightInputName_, weightsArray}});
  const auto result = embeddingModel_->prediction(provider);
  const auto embedding = result.multiArray(embeddingOutputName_);
  if (!embedding) {
    throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName_ + " output");
  }
  return ANEMemoryUtils::floatValues(*embedding);
}

// Feeds the FBANK output into the embedding model, so both run once with the shapes used for real
// input. The result is dropped, but a model error reaches the caller.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
  const auto audio = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
  const auto features = runFbankModel(audio);
  runEmbeddingModel(features,
                    prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 0.0f)));
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
  const auto rate = static_cast<double>(config_.segmentation.sampleRate);
  const std::int64_t windowLength = config_.samplesPerWindow();
  std::int64_t start = SampleArithmetic::rounded(startSeconds * rate);
  std::int64_t end = SampleArithmetic::rounded(endSeconds * rate);
  // Clamping comes before the length is taken, so a span that starts past the end of the recording
  // or is reversed gives length 0 and is refused. A span longer than a window keeps only its first
  // window.
  end = std::min(end, audioSource.sampleCount());
  start = std::max<std::int64_t>(start, 0);
  const std::int64_t length = end > start ? std::min(end - start, windowLength) : 0;
  if (length < 1) {
    throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" + shortest(startSeconds) + "s, " +
                                                    shortest(endSeconds) + "s)");
  }
  std::vector<float> buffer(static_cast<std::size_t>(windowLength), 0.0f);
  audioSource.copySamples(buffer.data(), start, length);
  const auto features = runFbankModel(prepareFbankInput(buffer.data(), length));
  // At 16000 Hz with a 10 s window and 500 weight frames, the span from 2 s to 4.5 s has 40000 of
  // 160000 samples, so the first 125 frames get weight 1.
  const std::int64_t active = SampleArithmetic::rounded(
      static_cast<double>(length) / static_cast<double>(windowLength) * static_cast<double>(weightFrameCount_));
  // A very short span can round to 0 frames: 100 of 160000 samples over 500 frames is 0.3. One
  // frame is kept so that the weights are not all zero.
  const std::int64_t ones = std::max<std::int64_t>(1, std::min(weightFrameCount_, active));
  std::vector<float> weights(static_cast<std::size_t>(weightFrameCount_), 0.0f);
  std::fill(weights.begin(), weights.begin() + ones, 1.0f);
  return runEmbeddingModel(features, prepareWeightsInput(weights));
}

}  // namespace corvane
