#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Options.hpp"

namespace platform::ml {
class MLModel;
class MLMultiArray;
class MLDictionaryFeatureProvider;
}  // namespace platform::ml

namespace corvane {

class StyleTTS2ModelStore;

// One utterance of StyleTTS2 token ids, in the voice of a reference mel, through the eight
// stage models of the store: text encoder, BERT, reference encoder, fused diffusion sampler,
// style blend, duration predictor, durations and alignment, F0/N/harmonic source, the two
// decoder halves, then the tail cut. Keeps nothing between calls; calls may overlap, and the
// stages of one call run in order.
class StyleTTS2Synthesizer {
 public:
  explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

  // 24 kHz samples. `referenceMel` is 80 × `referenceMelFrames` values, band-major. Throws StyleTTS2Error:
  // noBucketAvailable above 256 ids; invalidTensorShape for no ids ("tokens"), a reference mel of another size
  // ("ref_encoder.mel") or a model output whose size the next step cannot use (its stage, what was expected, what
  // came); inferenceFailed for a failed prediction or a missing output; notInitialized and the store's bucket failures
  // from the store.
  std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                int referenceMelFrames, const StyleTTS2Options& options) const;

  // The model's output names in ascending order: multi-output stages take their outputs by
  // position in it.
  static std::vector<std::string> orderedOutputs(const platform::ml::MLModel& model);

 private:
  struct BertOutputs {
    std::vector<float> bertDur;  // paddedT × Cb
    std::vector<float> dEn;      // Cd × realN
  };
  struct DurationOutputs {
    std::vector<float> d;  // realN × Cp
    std::shared_ptr<platform::ml::MLMultiArray> logits;
  };
  struct SourceOutputs {
    std::vector<float> f0, n, har;
  };

  std::vector<float> runTextEncoder(std::span<const std::int32_t> tokenIds, int realN) const;
  BertOutputs runBert(std::span<const std::int32_t> tokenIds, int realN, int paddedT) const;
  std::vector<float> runRefEncoder(std::span<const float> mel, int frames) const;
  std::vector<float> runFusedSampler(std::span<const float> bertDur, int bertDurChannels, int paddedT,
                                     std::span<const float> refS, std::uint64_t noiseSeed, int tokenCount) const;
  DurationOutputs runDurationPredictor(std::span<const float> dEn, int dEnChannels, int realN,
                                       std::span<const float> s) const;
  SourceOutputs runFusedF0nHarSource(std::span<const float> en, int enChannels, int totalFrames,
                                     std::span<const float> s) const;
  std::vector<float> runDecoderPre(std::span<const float> asr, int asrChannels, int totalFrames,
                                   std::span<const float> f0Pred, std::span<const float> nPred,
                                   std::span<const float> ref) const;
  std::vector<float> runDecoderUpsample(std::span<const float> xPre, int xPreChannels, int xPreFrames,
                                        std::span<const float> ref, std::span<const float> harSource) const;

  AppLogger logger_{"StyleTTS2Synthesizer"};
  const std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace corvane
