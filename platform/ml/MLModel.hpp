#pragma once
// A loaded model, run on ONNX Runtime (CPU). Load it from a compiled-model folder
// ("<name>.mlmodelc": "coremldata.bin" plus the ONNX graph beside it, see
// CompiledModelFormat.hpp), then predict with a feature provider:
//
//   auto model = MLModel::load(folder / "joint.mlmodelc", configuration);
//   MLPredictionOptions options;
//   options.outputBackings = {{"token_id", tokenIdArray}};
//   auto result = model->prediction(MLDictionaryFeatureProvider{{"encoder_step", encoderStep}}, options);
//   auto logits = result.multiArray("logits");
//
// One model may be shared: predictions from several threads run concurrently.
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "platform/ml/MLState.hpp"

namespace platform::ml {

class MLModel : public std::enable_shared_from_this<MLModel> {
 public:
  // Throws MLModelError: modelNotFound when the folder, its coremldata.bin or its graph is
  // missing; modelLoadFailed when they are present but cannot be read or loaded.
  static std::shared_ptr<MLModel> load(const std::filesystem::path& compiledModelURL,
                                       const MLModelConfiguration& configuration = {});
  static std::future<std::shared_ptr<MLModel>> loadAsync(std::filesystem::path compiledModelURL,
                                                         MLModelConfiguration configuration = {});

  // Compiles a model package ("<name>.mlpackage": "Manifest.json" in the description format
  // and the graphs under "Data/") into "<name>.mlmodelc" inside a new temporary folder, and
  // returns that compiled folder. The caller moves or deletes it.
  static std::filesystem::path compileModel(const std::filesystem::path& packageURL);
  static std::future<std::filesystem::path> compileModelAsync(std::filesystem::path packageURL);

  ~MLModel();
  MLModel(const MLModel&) = delete;
  MLModel& operator=(const MLModel&) = delete;

  const MLModelDescription& modelDescription() const;
  const MLModelConfiguration& configuration() const;

  // Runs the model once. Only the declared inputs are asked of `input`. The result holds
  // every declared output in description order: a backed output is its backing array,
  // filled in place; any other output is a dense array owned by the result.
  MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input, const MLPredictionOptions& options = {}) const;
  // The same for a stateful model: the state's buffers are read and updated.
  MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input, MLState& state,
                                         const MLPredictionOptions& options = {}) const;
  // Runs a prediction on a worker thread; the future rethrows its error.
  std::future<MLDictionaryFeatureProvider> predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                           MLPredictionOptions options = {},
                                                           std::shared_ptr<MLState> state = nullptr) const;
  // One prediction per provider, in order.
  std::vector<MLDictionaryFeatureProvider> predictions(std::span<const MLFeatureProvider* const> batch,
                                                       const MLPredictionOptions& options = {}) const;

  // A new state with every buffer of the model's state descriptions, zero-filled.
  // Throws MLModelError (stateMissing) for a model without states.
  std::shared_ptr<MLState> makeState() const;

 private:
  struct Impl;
  explicit MLModel(std::unique_ptr<Impl> impl);
  MLDictionaryFeatureProvider run(const MLFeatureProvider& input, MLState* state,
                                  const MLPredictionOptions& options) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ml
