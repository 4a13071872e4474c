#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"
#include "Corvane/Shared/SplitMix64.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"

namespace platform::ml {
class MLMultiArray;
}

namespace corvane {

enum class NeuTtsSynthesisErrorKind { missingOutput, noSpeechGenerated, unexpectedSize, invalidTopK, tokenOutOfRange };
std::string describe(NeuTtsSynthesisErrorKind kind, const std::string& message);

// One text into speech with a loaded model set: the speaker's reference and the text make
// the prompt, the prefill model runs it once, its key/value cache seeds the decode model's
// state, speech tokens are drawn one at a time by a seeded top-k sampler until the end
// token or the context's end, and the codec turns the codes into 24 kHz samples. Each call
// owns its state, arrays and generator; calls may run at once and share the models.
class NeuTtsSynthesizer {
 public:
  struct Result {
    std::vector<float> samples;  // the codec's output as it comes
    std::int64_t codeCount = 0;  // codes among the generated tokens
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    std::int64_t tokenCount = 0;  // tokens drawn, the end token included
    double codecSeconds = 0;
  };

  class SynthesisError : public FamilyError<NeuTtsSynthesisErrorKind> {
    using FamilyError::FamilyError;

   public:
    static SynthesisError missingOutput(std::string name) { return {Kind::missingOutput, std::move(name)}; }
    static SynthesisError noSpeechGenerated() { return {Kind::noSpeechGenerated}; }
    // An output (or state buffer) whose element count is not what the cache geometry needs.
    static SynthesisError unexpectedSize(const std::string& name, std::int64_t count, std::int64_t expected);
    static SynthesisError invalidTopK(std::int64_t topK);
    // A prompt id that the models' 32-bit token input cannot hold.
    static SynthesisError tokenOutOfRange(std::int64_t id);
  };

  explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

  Result synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                    std::int64_t topK, std::uint64_t seed) const;

  // One id drawn from the `k` largest logits (ties to the smaller id), weighted by softmax at
  // `temperature` (at least 1e-6); `excluding` never enters. `k` below 1 is refused.
  static std::int64_t sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                 std::optional<std::int64_t> excluding, SplitMix64& rng);

 private:
  std::vector<float> decodeCodes(std::span<const std::int64_t> codes) const;

  NeuTtsModels models_;
};

}  // namespace corvane
