#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"

namespace corvane {

// The NeuTTS engine's entry point: loads the model set once (downloading what the cache
// lacks) and speaks one text per `synthesize` call. Loads run one at a time: a call that
// arrives while another loads waits for it and then uses its models, or loads again when
// that load failed. Syntheses run at once and share the loaded models.
class NeuTtsManager {
 public:
  struct Audio {
    std::vector<float> samples;
    std::int64_t sampleRate = NeuTtsConstants::sampleRate;
  };

  NeuTtsManager() = default;
  // Models of another cache geometry than the engine's (the tests' stand-ins).
  explicit NeuTtsManager(NeuTtsCacheShape cacheShape) : cacheShape_(cacheShape) {}

  // Loads the models unless loaded; a failure leaves the manager without models.
  void initialize(const ProgressHandler& progressHandler = {});

  // Loads the models first when needed (without progress reports). The defaults callers
  // may pass are NeuTtsConstants' defaultSpeaker, defaultEmotion, temperature and topK.
  Audio synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                   std::int64_t topK, std::uint64_t seed);

 private:
  NeuTtsModels loadedModels(const ProgressHandler& progressHandler);

  std::mutex mutex_;
  std::optional<NeuTtsModels> models_;
  NeuTtsCacheShape cacheShape_;
  AppLogger logger_{"NeuTtsManager"};
};

}  // namespace corvane
