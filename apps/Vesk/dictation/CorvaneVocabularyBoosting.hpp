#pragma once
#include <memory>
#include <vector>

#include "apps/Vesk/dictation/VocabularyBoosting.hpp"

namespace vesk {

// Vocabulary boosting on the speech library: the Parakeet CTC 110M keyword-spotting
// models from its model cache (downloaded on first use), their BPE tokenizer, and a
// `corvane::VocabularyBoostingSession` per dictionary. The taper and rescue settings
// come from the library's defaults, so its environment overrides apply.
class CorvaneVocabularyBoosting final : public VocabularyBoosting {
 public:
  std::shared_ptr<const Models> loadModels() override;
  Tokenizer loadTokenizer(const Models& models) override;
  std::shared_ptr<const Session> makeSession(const std::vector<Term>& terms, const Models& models,
                                             const Settings& settings) override;
};

}  // namespace vesk
