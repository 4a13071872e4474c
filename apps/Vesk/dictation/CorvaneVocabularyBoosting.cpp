/*
 * Adapts Corvane's CTC vocabulary rescoring to the VocabularyBoosting interface, so that callers
 * hold only its abstract Models and Session. loadModels() comes first, since its result is needed
 * by both loadTokenizer() and makeSession(). Terms must bring their token ids with them, as
 * makeSession() does no tokenizing itself. The finished session rescores a transcript from its
 * text, token timings and samples, and translates the outcome into the interface's own types.
 */
#include "apps/Vesk/dictation/CorvaneVocabularyBoosting.hpp"

#include <span>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

namespace vesk {

namespace {

// Carries the loaded Corvane models behind the interface's base type; ctcOf() gets them back out.
struct LoadedCtcModels final : VocabularyBoosting::Models {
  explicit LoadedCtcModels(corvane::CtcModels models) : ctc(std::move(models)) {}
  corvane::CtcModels ctc;
};

const corvane::CtcModels& ctcOf(const VocabularyBoosting::Models& models) {
  // The cast is to a reference, so a Models object of another kind throws std::bad_cast. The
  // result refers into the argument and must not outlive it.
  return dynamic_cast<const LoadedCtcModels&>(models).ctc;
}

class CorvaneSession final : public VocabularyBoosting::Session {
 public:
  explicit CorvaneSession(corvane::VocabularyBoostingSession session) : session_(std::move(session)) {}

  std::optional<VocabularyBoosting::Rescored> rescore(const std::string& text,
                                                      const std::vector<corvane::TokenTiming>& tokenTimings,
                                                      const std::vector<float>& samples) const override {
    // The span only views the caller's samples, which avoids copying the audio.
    auto output = session_.rescore(text, tokenTimings, std::span<const float>(samples));
    // No output is kept distinct from an output whose wasModified is false.
    if (!output) return std::nullopt;
    VocabularyBoosting::Rescored rescored{std::move(output->text), {}, output->wasModified};
    // Replacements with shouldReplace false are passed on too, so a reader must check that flag.
    // The loop variable is not const because the strings are moved out of the local output.
    for (auto& result : output->replacements) {
      rescored.replacements.push_back(
          {std::move(result.originalWord), std::move(result.replacementWord), result.shouldReplace});
    }
    return rescored;
  }

 private:
  corvane::VocabularyBoostingSession session_;
};

}  // namespace

std::shared_ptr<const VocabularyBoosting::Models> CorvaneVocabularyBoosting::loadModels() {
  // One constant serves both calls below, so the directory fetched and the models loaded from it
  // belong to the same variant.
  constexpr auto variant = corvane::CtcModelVariant::ctc110m;
  auto directory = corvane::CtcModels::download(std::nullopt, variant, false);
  return std::make_shared<LoadedCtcModels>(corvane::CtcModels::load(directory, variant));
}

VocabularyBoosting::Tokenizer CorvaneVocabularyBoosting::loadTokenizer(const Models& models) {
  // The directory follows the variant of the models passed in, which keeps the tokenizer matched
  // to them.
  auto tokenizer = corvane::CtcTokenizer::load(corvane::CtcModels::defaultCacheDirectory(ctcOf(models).variant));
  // Captured by value because the returned function is used after this local has gone.
  return [tokenizer](const std::string& text) { return tokenizer->encode(text); };
}

std::shared_ptr<const VocabularyBoosting::Session> CorvaneVocabularyBoosting::makeSession(
    const std::vector<Term>& terms, const Models& models, const Settings& settings) {
  corvane::CustomVocabularyContext vocabulary;
  for (const auto& term : terms) {
    // The arguments are positional: the two empty optionals hold the places of term fields that
    // this interface does not supply.
    vocabulary.terms.emplace_back(term.text, std::nullopt, term.aliases, std::nullopt, term.ctcTokenIds);
  }
  vocabulary.alpha = settings.alpha;
  vocabulary.minCtcScore = settings.minCtcScore;
  vocabulary.minSimilarity = settings.minSimilarity;
  vocabulary.minCombinedConfidence = settings.minCombinedConfidence;
  vocabulary.minTermLength = settings.minTermLength;
  namespace defaults = corvane::ContextBiasingConstants;
  // These values are positional too, so their order must follow Config. The four that Settings
  // does not offer take Corvane's defaults.
  const corvane::VocabularyRescorer::Config config{settings.useAdaptiveThresholds,
                                                   settings.referenceTokenCount,
                                                   defaults::defaultShortTermCbwTaperPivot(),
                                                   defaults::defaultShortTermCbwTaperExponent(),
                                                   defaults::defaultSpotterRescueMinSimilarity(),
                                                   defaults::defaultSpotterRescueMultiWordMinSimilarity(),
                                                   settings.spotterRescueEnabled};
  // The vocabulary is moved into the session, so nothing may read it after this point.
  return std::make_shared<CorvaneSession>(
      corvane::VocabularyBoostingSession(std::move(vocabulary), ctcOf(models), config));
}

}  // namespace vesk
