#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/VAD/VadConfig.hpp"
#include "Corvane/VAD/VadError.hpp"
#include "Corvane/VAD/VadTypes.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// The streaming voice-activity detector: a recurrent Silero-style model scored on
// chunks of 4,096 samples at 16 kHz, each preceded by the previous chunk's last 64
// samples. The model state travels in VadState values that callers pass in and get
// back, so one detector serves any number of streams. On top of the chunk call it
// scores whole recordings, cuts them into speech segments and reports streaming speech
// events. Calls are serialised; several detectors may run in parallel.
class VadManager {
 public:
  static constexpr int chunkSize = VadSamples::chunkSize;
  static constexpr int sampleRate = VadSamples::sampleRate;

  // Loads the model through the model hub from "<Application Support>/Corvane/Models",
  // downloading it when missing. Throws the hub's errors or VadError::modelLoadingFailed.
  explicit VadManager(VadConfig config = VadConfig::default_(), const ProgressHandler& progressHandler = {});
  // The same from "<modelDirectory>/Models".
  VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
             const ProgressHandler& progressHandler = {});
  // Uses a model loaded by the caller.
  VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel);

  VadManager(const VadManager&) = delete;
  VadManager& operator=(const VadManager&) = delete;

  // The detector's bundle: the one compiled model (role "VAD") of the repository
  // "silero-vad", loaded with `computeUnits`.
  static ModelBundlePlan bundlePlan(platform::ml::MLComputeUnits computeUnits = VadConfig::default_().computeUnits);

  bool isAvailable() const;
  const VadConfig& config() const { return config_; }
  const VadConfig& currentConfig() const { return config_; }

  // Scores one chunk of samples at 16 kHz continuing `inputState` (zero state and
  // context when absent). A chunk shorter than 4,096 samples is extended with its last
  // sample (an empty one is silence); a longer one is scored whole, 4,096 samples at a
  // time with the state carried, and gets its most speech-like probability.
  VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
  // One result per 4,096-sample chunk, in order, the state carried from chunk to chunk.
  std::vector<VadResult> processAudioSamples(std::span<const float> samples);
  std::vector<VadResult> process(std::span<const float> samples) { return processAudioSamples(samples); }
  // The file or buffer converted to 16 kHz mono first; conversion errors pass through.
  std::vector<VadResult> process(const std::filesystem::path& audioFile);
  std::vector<VadResult> process(const platform::audio::AudioPCMBuffer& buffer);

  // Speech segments of a recording, in seconds. Throws VadError::invalidConfiguration for an
  // invalid configuration.
  std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::default_());
  // From already scored chunks of a recording of `totalSamples` samples.
  std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::default_()) const;
  // The samples of each segment.
  std::vector<std::vector<float>> segmentSpeechAudio(
      std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::default_());

  VadStreamState makeStreamState() const { return VadStreamState::initial(); }
  // Scores one chunk of a live stream and reports at most one speech boundary. On an
  // error nothing changes, so the same chunk may be offered again.
  VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::default_(),
                                        bool returnSeconds = false, int timeResolution = 1);

 private:
  void loadUnifiedModel(const std::filesystem::path& baseDirectory, const ProgressHandler& progressHandler);
  static std::filesystem::path getDefaultBaseDirectory();
  VadResult scoreChunk(std::span<const float> chunk, const std::optional<VadState>& inputState);
  struct ModelStep {
    float probability;
    std::vector<float> hiddenState;
    std::vector<float> cellState;
  };
  ModelStep processUnifiedModel(std::span<const float> chunk, std::span<const float> context,
                                std::span<const float> hiddenState, std::span<const float> cellState);

  mutable std::mutex mutex_;
  AppLogger logger_{"VadManager"};
  const VadConfig config_;
  AudioConverter audioConverter_;
  ANEMemoryOptimizer memoryOptimizer_;
  std::shared_ptr<platform::ml::MLModel> vadModel_;
};

}  // namespace corvane
