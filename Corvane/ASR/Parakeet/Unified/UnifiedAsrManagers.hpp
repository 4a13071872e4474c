#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The unified recognizers as the streaming catalogue hands them out: made with their
// model configuration, geometry and encoder precision, they buffer appended audio like
// every engine. Their recognition is not part of the library yet: loadModels() throws
// ASRError::processingFailed saying so, and processing without models throws
// ASRError::notInitialized.
class UnifiedManagerBase : public StreamingAsrManager {
 public:
  void loadModels() override;
  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  void processBufferedAudio() override;
  std::string finish() override;
  void reset() override;
  void cleanup() override;
  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  std::string getPartialTranscript() const override { return {}; }

  const platform::ml::MLModelConfiguration& configuration() const { return configuration_; }
  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }

 protected:
  UnifiedManagerBase(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                     UnifiedEncoderPrecision encoderPrecision);

 private:
  mutable std::mutex mutex_;
  const platform::ml::MLModelConfiguration configuration_;
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  const AudioConverter audioConverter_;
  std::vector<float> audioBuffer_;
  TranscriptCallback partialCallback_;
};

// The windowed streaming form: "Parakeet Unified 0.6B (<latencyMs>ms)".
class StreamingUnifiedAsrManager final : public UnifiedManagerBase {
 public:
  StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                             UnifiedEncoderPrecision encoderPrecision);
  std::string displayName() const override;
};

// The 15-second batch form: "Parakeet Unified 0.6B (offline 15s batch)".
class UnifiedAsrManager final : public UnifiedManagerBase {
 public:
  UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                    UnifiedEncoderPrecision encoderPrecision);
  std::string displayName() const override;
};

}  // namespace corvane
