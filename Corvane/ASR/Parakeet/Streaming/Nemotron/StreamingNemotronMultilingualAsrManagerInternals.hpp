#pragma once
// What the files of StreamingNemotronMultilingualAsrManager share and nobody else uses.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModels.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "platform/ml/MLState.hpp"

namespace corvane {

// One model's stored options (output backings made at load), per model.
struct StreamingNemotronMultilingualAsrManager::PredictionOptionsSet {
  std::optional<platform::ml::MLPredictionOptions> encoder;
  std::optional<platform::ml::MLPredictionOptions> decoder;
  std::optional<platform::ml::MLPredictionOptions> joint;
  std::optional<platform::ml::MLPredictionOptions> decoderJoint;
  std::optional<platform::ml::MLPredictionOptions> decoderJointArgmax;
  std::optional<platform::ml::MLPredictionOptions> decoderJointNoEncProj;
  std::optional<platform::ml::MLPredictionOptions> jointNoEncProjBatched;
};

// The encoder caches and the mel cache that follow a chunk.
struct StreamingNemotronMultilingualAsrManager::EncoderCaches {
  std::shared_ptr<platform::ml::MLMultiArray> channel;
  std::shared_ptr<platform::ml::MLMultiArray> time;
  std::shared_ptr<platform::ml::MLMultiArray> len;
  // The encoder's own state, when it keeps its channel and time caches in one.
  std::shared_ptr<platform::ml::MLState> state;
  std::shared_ptr<platform::ml::MLMultiArray> mel;
};

// A fresh stream's encoder caches (or model state; no mel cache yet) and decoder state.
struct StreamingNemotronMultilingualAsrManager::StreamState {
  EncoderCaches caches;
  std::shared_ptr<platform::ml::MLMultiArray> h;
  std::shared_ptr<platform::ml::MLMultiArray> c;
};

// The working copy of the decoder state and what a chunk emits while it is decoded; the
// chunk step commits it only when the chunk decoded whole.
struct StreamingNemotronMultilingualAsrManager::DecoderCursor {
  int32_t token;
  std::shared_ptr<platform::ml::MLMultiArray> h;
  std::shared_ptr<platform::ml::MLMultiArray> c;
  std::vector<int64_t> newTokens;
  std::vector<TokenTiming> timings;
  // The language of the first tag token of the chunk.
  std::optional<std::string> language;
};

// One encoder frame as the decode models take it.
struct StreamingNemotronMultilingualAsrManager::FrameInputs {
  std::shared_ptr<platform::ml::MLMultiArray> encoderStep;     // [1, D, 1]
  std::shared_ptr<platform::ml::MLMultiArray> projectionStep;  // [1, 1, P], when B3+B1 can run
  bool bypassTokenBuffers = false;
};

// The next chunk's encoder output and the caches that follow it.
struct StreamingNemotronMultilingualAsrManager::PrefetchResult {
  std::shared_ptr<platform::ml::MLMultiArray> encoded;
  std::shared_ptr<platform::ml::MLMultiArray> encoderProj;
  EncoderCaches after;
};

enum class StreamingNemotronMultilingualAsrManager::Arrangement { noEncProj, argmax, fused, bare };
// The greedy frame loop and the drain of a speculative window differ in their failure
// texts, in the bare arrangement's options and in the token-buffer switch.
enum class StreamingNemotronMultilingualAsrManager::CallSite { greedy, drain };

struct StreamingNemotronMultilingualAsrManager::Symbol {
  int64_t token;
  std::shared_ptr<platform::ml::MLMultiArray> h;
  std::shared_ptr<platform::ml::MLMultiArray> c;
};

// Everything a load hands over; `adopt` makes the stream's own state from it and only
// then replaces anything, so a failure leaves the manager as it was.
struct StreamingNemotronMultilingualAsrManager::Adoption {
  NemotronMultilingualStreamingConfig config;
  Models models;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  platform::ml::MLModelConfiguration mlConfiguration;
};

namespace multilingual_detail {

inline constexpr double frameSeconds = 0.08;
inline constexpr int64_t samplesPerEncoderFrame = 1280;
inline constexpr int64_t projectionWidth = NemotronModels::projectionWidth;
inline constexpr int symbolCapPerFrame = 10;
inline constexpr const char* noDecodePath =
    "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";

inline uint64_t nowNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

inline std::shared_ptr<platform::ml::MLMultiArray> int32Input(std::vector<int64_t> shape, int32_t value) {
  auto array =
      std::make_shared<platform::ml::MLMultiArray>(std::move(shape), platform::ml::MLMultiArrayDataType::int32);
  array->setValue(0, value);
  return array;
}

inline const platform::ml::MLPredictionOptions& optionsOrDefault(
    const std::optional<platform::ml::MLPredictionOptions>& stored) {
  static const platform::ml::MLPredictionOptions fresh;
  return stored ? *stored : fresh;
}

inline std::shared_ptr<platform::ml::MLMultiArray> requiredOutput(
    const platform::ml::MLDictionaryFeatureProvider& output, const char* name, const char* failure) {
  auto array = output.multiArray(name);
  if (!array) throw ASRError::processingFailed(failure);
  return array;
}

inline bool pathExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The package a compiled model of the plan may ship as instead ("decoder.mlpackage").
inline std::string packageName(const BundleFile& file) {
  return std::filesystem::path(file.path).replace_extension(".mlpackage").string();
}

// The model, once it fits what the engine feeds it and reads from it
// (DownloadError::incompatibleModel names the first tensor that does not).
inline std::shared_ptr<platform::ml::MLModel> fittingModel(const BundleFile& file,
                                                           std::shared_ptr<platform::ml::MLModel> model) {
  file.contract->check(model->modelDescription(), file.path);
  return model;
}

// The chunk step's switches, read at every use.
bool smartSpeculativeDisabled();
bool tripleStageDisabled();
bool tokenPreallocDisabled();

}  // namespace multilingual_detail

}  // namespace corvane
