/*
 * Runs the voice-activity model over 16 kHz audio and builds recording results, speech segments
 * and streaming events on its scores. Each audio path ends in `scoreChunk`, which cuts or extends
 * its input to the model's fixed size and hands every piece to `processUnifiedModel` for one
 * prediction. The recurrent state goes in and comes out by value, while the model and the pooled
 * input buffers are shared, so scoring happens under the mutex. Segmentation and stream events are
 * computed afterwards from the probabilities alone.
 */
#include "Corvane/VAD/VadManager.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "Corvane/Shared/Download/DownloadSupport.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/VAD/VadModelNames.hpp"
#include "Corvane/VAD/VadSpeechSegmentation.hpp"
#include "Corvane/VAD/VadStreamDetection.hpp"
#include "platform/system/Directories.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureType;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The model takes context and chunk as one row: 64 + 4,096 = 4,160 samples.
constexpr int audioInputLength = VadState::contextLength + VadSamples::chunkSize;

// An output by exact name first; then, candidate by candidate, the first output whose
// name contains the candidate in any letter case (only that one is tried).
std::shared_ptr<MLMultiArray> featureValue(const MLDictionaryFeatureProvider& in,
                                           const std::vector<std::string>& matchingSubstrings) {
  for (const auto& candidate : matchingSubstrings) {
    const auto value = in.featureValue(candidate);
    // An output with the right name but another type is not accepted; the search then goes on to
    // the looser name match.
    if (value && value->type() == MLFeatureType::multiArray) return value->multiArrayValue();
  }
  const std::vector<std::string> names = in.featureNames();
  for (const auto& candidate : matchingSubstrings) {
    const std::string wanted = download::lowercased(candidate);
    const auto match = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
      return download::lowercased(name).find(wanted) != std::string::npos;
    });
    if (match == names.end()) continue;
    const auto value = in.featureValue(*match);
    if (value && value->type() == MLFeatureType::multiArray) return value->multiArrayValue();
  }
  return nullptr;
}

// The first `count` values of an output in its own data type and layout. An output with
// fewer values is refused rather than read past its end.
std::vector<float> readValues(const MLMultiArray& output, int64_t count, const char* what) {
  if (output.count() < count)
    throw VadError::modelProcessingFailed(std::string(what) + " has " + std::to_string(output.count()) +
                                          " values, expected " + std::to_string(count));
  std::vector<float> values(static_cast<std::size_t>(count));
  // A raw copy is valid only when the values are 32-bit floats lying side by side; other types or
  // strided layouts are read and converted one at a time.
  if (output.dataType() == MLMultiArrayDataType::float32 && output.isContiguous()) {
    std::memcpy(values.data(), output.data<float>(), values.size() * sizeof(float));
  } else {
    for (int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(output.value(i));
  }
  return values;
}

template <typename T>
std::span<const T> firstAtMost(std::span<const T> values, std::size_t count) {
  return values.first(std::min(values.size(), count));
}

}  // namespace

VadManager::VadManager(VadConfig config, const ProgressHandler& progressHandler)
    : VadManager(config, getDefaultBaseDirectory(), progressHandler) {}

// Loading finishes inside the constructor, so a failure throws and no half-ready detector is left
// behind.
VadManager::VadManager(VadConfig config, const fs::path& modelDirectory, const ProgressHandler& progressHandler)
    : config_(config) {
  const auto start = std::chrono::steady_clock::now();
  loadUnifiedModel(modelDirectory, progressHandler);
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", secondsSince(start));
  logger_.info(std::string("VAD system initialized in ") + elapsed + "s");
}

// The pointer is taken as it is, even when null: construction succeeds, `isAvailable` then returns
// false and scoring throws `notInitialized`.
VadManager::VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
  logger_.info("VAD initialized with provided model");
}

bool VadManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return vadModel_ != nullptr;
}

fs::path VadManager::getDefaultBaseDirectory() { return platform::system::applicationSupportDirectory() / "Corvane"; }

// This plan drives loading and is also the source of the required file names, so the file path is
// stated here once. The input names in the contract must match the keys used in
// `processUnifiedModel`, and the output names those it looks up there.
ModelBundlePlan VadManager::bundlePlan(platform::ml::MLComputeUnits computeUnits) {
  ModelBundlePlan plan{Repo::vad};
  plan.logCategory = "VadManager";
  const auto flat = [](std::string name, int size, std::string meaning) {
    return TensorContract{.name = std::move(name), .shapes = {{1, size}}, .meaning = std::move(meaning)};
  };
  const std::string state = std::to_string(VadState::stateLength);
  // Outputs carry no shape, because `readValues` takes only the leading values and checks the
  // count itself.
  const auto values = [](std::string name, std::string meaning) {
    return TensorContract{.name = std::move(name), .meaning = std::move(meaning)};
  };
  plan.files = {{.role = "VAD",
                 .path = ModelNames::VAD::sileroVadFile,
                 .computeUnits = computeUnits,
                 // The detector is small and runs once per 256 ms chunk: on the calling thread alone it
                 // wakes no pool for every chunk and keeps no idle threads beside the recognizer's.
                 .intraOpThreads = 1,
                 .contract = ModelContract{
                     .inputs = {flat("audio_input", audioInputLength,
                                     std::to_string(VadState::contextLength) + " samples of context, then the " +
                                         std::to_string(chunkSize) + "-sample chunk (16 kHz)"),
                                flat("hidden_state", VadState::stateLength, "recurrent state"),
                                flat("cell_state", VadState::stateLength, "recurrent state")},
                     .outputs = {values("vad_output", "speech probability: its first value"),
                                 values("new_hidden_state", "the next hidden_state: its first " + state + " values"),
                                 values("new_cell_state", "the next cell_state: its first " + state + " values")}}}};
  return plan;
}

void VadManager::loadUnifiedModel(const fs::path& baseDirectory, const ProgressHandler& progressHandler) {
  const ModelBundle bundle =
      ModelBundle::load(bundlePlan(config_.computeUnits), baseDirectory / "Models", progressHandler);
  // The role string must equal the one given in `bundlePlan`, as it is the key for finding the
  // model.
  vadModel_ = bundle.model("VAD");
  if (!vadModel_) {
    logger_.error("Failed to load VAD model from downloaded models");
    throw VadError::modelLoadingFailed();
  }
  logger_.info("VAD model loaded successfully");
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
  // The lock is taken here and not in `scoreChunk`, because `processAudioSamples` calls that
  // function with the mutex already held and a `std::mutex` cannot be locked twice by one thread.
  std::lock_guard lock(mutex_);
  return scoreChunk(chunk, inputState);
}

// The caller must hold `mutex_`. The work is done on a copy of the incoming state, so when a
// prediction throws, the caller's state is still the one from before the chunk and can be used
// again.
VadResult VadManager::scoreChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
  if (!vadModel_) throw VadError::notInitialized();
  const auto start = std::chrono::steady_clock::now();
  VadState state = inputState.value_or(VadState::initial());

  std::optional<float> probability;
  const auto score = [&](std::span<const float> piece) {
    ModelStep step = processUnifiedModel(piece, state.context, state.hiddenState, state.cellState);
    // Keeping the maximum means that one voiced piece is enough to mark a long chunk as voice,
    // however quiet its other pieces are.
    if (!probability || step.probability > *probability) probability = step.probability;
    state.hiddenState = std::move(step.hiddenState);
    state.cellState = std::move(step.cellState);
    // The tail of this piece becomes the context of the next. Stepping back from the end needs at
    // least 64 samples, which holds because every piece passed in has exactly 4,096.
    state.context.assign(piece.end() - VadState::contextLength, piece.end());
  };
  if (chunk.size() == static_cast<std::size_t>(chunkSize)) {
    score(chunk);
  } else if (chunk.size() < static_cast<std::size_t>(chunkSize)) {
    std::vector<float> normalized(chunk.begin(), chunk.end());
    // A chunk of 1,000 samples gets 3,096 copies of its last value. Holding that value avoids the
    // jump that zeros would put into the signal. The context saved afterwards comes from the
    // extended chunk, so here it consists of the repeated value.
    normalized.resize(chunkSize, chunk.empty() ? 0.0f : chunk.back());
    score(normalized);
  } else {
    // A longer chunk is scored whole on real audio only: 4,096 samples at a time, the
    // last piece being its final 4,096 samples with the 64 before them as context. The
    // incoming context is read as the model reads it: its first 64 values, zero-filled.
    std::array<float, VadState::contextLength> before{};
    // This copy must be made before the loop, since the first call of `score` overwrites
    // `state.context`.
    std::copy_n(state.context.begin(), std::min<std::size_t>(state.context.size(), before.size()), before.begin());
    std::size_t offset = 0;
    for (; offset + chunkSize <= chunk.size(); offset += chunkSize) score(chunk.subspan(offset, chunkSize));
    if (offset < chunk.size()) {
      // For 10,000 samples the loop scores from 0 and 4,096 and stops at 8,192; the last piece
      // then starts at 5,904, so 2,288 samples are scored a second time instead of adding filler.
      const std::size_t last = chunk.size() - chunkSize;
      // When the chunk is barely longer, the context reaches back into the incoming one.
      for (std::size_t i = 0; i < before.size(); ++i) {
        // With 4,100 samples `last` is 4, so the context is values 4 to 63 of `before` followed by
        // the first 4 samples of the chunk. Writing by index is valid because the loop has run at
        // least once and left `state.context` with 64 values.
        const std::size_t at = last + i;  // position in `before` followed by the chunk
        state.context[i] = at < before.size() ? before[at] : chunk[at - before.size()];
      }
      score(chunk.subspan(last));
    }
  }

  // Each branch above scores at least one piece, even for an empty chunk, so `probability` is set
  // here. The time covers all pieces together.
  return {*probability, *probability >= config_.defaultThreshold, secondsSince(start), std::move(state)};
}

// Performs one prediction and changes no stream state: the new recurrent values are returned for
// the caller to store. The pooled buffers are reused between calls, so this must run under the
// mutex.
VadManager::ModelStep VadManager::processUnifiedModel(std::span<const float> chunk, std::span<const float> context,
                                                      std::span<const float> hiddenState,
                                                      std::span<const float> cellState) {
  try {
    const auto audioInput =
        memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, audioInputLength}, MLMultiArrayDataType::float32);
    const auto hiddenInput =
        memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateLength}, MLMultiArrayDataType::float32);
    const auto cellInput =
        memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateLength}, MLMultiArrayDataType::float32);
    // Pooled arrays come back as the last chunk left them: every value is written.
    memoryOptimizer_.optimizedCopy(firstAtMost(context, VadState::contextLength), *audioInput, 0, true);
    // The chunk goes directly behind the context, at positions 64 to 4,159 of the row.
    memoryOptimizer_.optimizedCopy(firstAtMost(chunk, chunkSize), *audioInput, VadState::contextLength, false);
    memoryOptimizer_.optimizedCopy(firstAtMost(hiddenState, VadState::stateLength), *hiddenInput, 0, true);
    memoryOptimizer_.optimizedCopy(firstAtMost(cellState, VadState::stateLength), *cellInput, 0, true);

    const MLDictionaryFeatureProvider input{
        {"audio_input", audioInput}, {"hidden_state", hiddenInput}, {"cell_state", cellInput}};
    const MLDictionaryFeatureProvider output = vadModel_->prediction(input);

    const auto probability = featureValue(output, {"vad_output"});
    if (!probability) {
      logger_.error("No vad output found");
      throw VadError::modelProcessingFailed("No VAD output");
    }
    const auto newHidden = featureValue(output, {"new_hidden_state"});
    if (!newHidden) {
      logger_.error("No new hidden state output found");
      throw VadError::modelProcessingFailed("No new hidden state output");
    }
    const auto newCell = featureValue(output, {"new_cell_state"});
    if (!newCell) {
      logger_.error("No new cell state output found");
      throw VadError::modelProcessingFailed("No new cell state output");
    }
    // The values are copied into vectors of their own, so the result does not depend on the
    // lifetime of the model's output arrays.
    return {readValues(*probability, 1, "vad_output")[0],
            readValues(*newHidden, VadState::stateLength, "new_hidden_state"),
            readValues(*newCell, VadState::stateLength, "new_cell_state")};
  } catch (const std::exception& error) {
    logger_.error(std::string("Model processing failed: ") + error.what());
    throw VadError::modelProcessingFailed(error.what());
  }
}

// The lock is held for the whole recording, so other callers wait until its last chunk is scored.
// Every recording starts from the initial state.
std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
  if (samples.empty()) return {};
  std::lock_guard lock(mutex_);
  std::vector<VadResult> results;
  // The division rounds up: 10,000 samples give 3 results, the last from 1,808 samples that
  // `scoreChunk` extends.
  results.reserve((samples.size() + chunkSize - 1) / chunkSize);
  std::optional<VadState> state;
  for (std::size_t offset = 0; offset < samples.size(); offset += chunkSize) {
    results.push_back(
        scoreChunk(samples.subspan(offset, std::min<std::size_t>(chunkSize, samples.size() - offset)), state));
    state = results.back().outputState;
  }
  return results;
}

std::vector<VadResult> VadManager::process(const fs::path& audioFile) {
  // Conversion runs before `processAudioSamples` takes the lock, so a slow file does not hold up
  // other callers.
  return processAudioSamples(audioConverter_.resampleAudioFile(audioFile));
}

std::vector<VadResult> VadManager::process(const platform::audio::AudioPCMBuffer& buffer) {
  return processAudioSamples(audioConverter_.resampleBuffer(buffer));
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
  // Checking first lets an invalid configuration fail before any model run is spent on the
  // samples.
  config.validate();
  return segmentSpeech(processAudioSamples(samples), static_cast<int64_t>(samples.size()), config);
}

// Needs neither the model nor the lock, as it reads only the given results and the constant
// `config_`. Results must be in chunk order, because a result's index determines its position in
// the recording.
std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
  config.validate();
  if (results.empty() || totalSamples <= 0) return {};
  std::vector<float> probabilities;
  probabilities.reserve(results.size());
  for (const auto& result : results) probabilities.push_back(result.probability);
  // Only the positive threshold is passed on; the range scan derives the negative one from it and
  // the same configuration.
  const float threshold = config.thresholds(config_.defaultThreshold).positive;
  std::vector<VadSegment> segments;
  for (const auto& range :
       VadSpeechSegmentation::detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
    const int64_t start = std::clamp<int64_t>(range.start, 0, totalSamples);
    const int64_t end = std::max(start, std::min(range.end, totalSamples));
    // Sample positions become seconds, so the start of the second chunk, 4,096, is 0.256.
    segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
  }
  return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
  const int64_t count = static_cast<int64_t>(samples.size());
  std::vector<std::vector<float>> slices;
  for (const auto& segment : segmentSpeech(samples, config)) {
    // Segments are in seconds, so their bounds are turned back into sample positions. The clamps
    // keep 0 <= start <= end <= count, which the iterator arithmetic below requires even if the
    // conversion rounds past the end.
    const int64_t start = std::clamp<int64_t>(segment.startSample(sampleRate), 0, count);
    const int64_t end = std::clamp<int64_t>(segment.endSample(sampleRate), start, count);
    slices.emplace_back(samples.begin() + start, samples.begin() + end);
  }
  return slices;
}

// The mutex is held only while the chunk is scored. The caller's stream state is read, not
// modified, and the chunk's real length is passed on, so a short chunk of 1,000 samples counts as
// 1,000 and not as the 4,096 that were scored.
VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
  config.validate();
  const VadResult scored = processChunk(chunk, state.modelState);
  return VadStreamDetection::advance(state, scored, static_cast<int64_t>(chunk.size()), config,
                                     config.thresholds(config_.defaultThreshold), returnSeconds, timeResolution);
}

}  // namespace corvane
