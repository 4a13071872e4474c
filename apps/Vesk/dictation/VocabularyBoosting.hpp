#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"

namespace vesk {

// What the transcriber uses of vocabulary boosting: the CTC keyword-spotting
// models, their tokenizer and rescoring sessions over the dictionary's terms. The
// speech library's vocabulary boosting plugs in here; without it, biasing reports
// itself unavailable and dictation runs on the plain recognizer.
class VocabularyBoosting {
 public:
  struct Term {
    std::string text;
    std::optional<std::vector<std::string>> aliases;  // none rather than an empty list
    std::vector<int> ctcTokenIds;
  };
  // The values the dictation app fixes for its sessions; the taper and rescue
  // similarities are the speech library's defaults (its environment variables).
  struct Settings {
    float alpha = 0.5f;
    float minCtcScore = -12.0f;
    float minSimilarity = 0.52f;
    float minCombinedConfidence = 0.54f;
    int minTermLength = 3;
    bool useAdaptiveThresholds = true;
    int referenceTokenCount = 3;
    bool spotterRescueEnabled = false;
  };
  struct Replacement {
    std::string originalWord;
    std::optional<std::string> replacementWord;
    bool shouldReplace = false;
  };
  struct Rescored {
    std::string text;
    std::vector<Replacement> replacements;
    bool wasModified = false;
  };
  class Session {
   public:
    virtual ~Session() = default;
    // Nothing when no word was replaced or spotting failed; never throws.
    virtual std::optional<Rescored> rescore(const std::string& text,
                                            const std::vector<corvane::TokenTiming>& tokenTimings,
                                            const std::vector<float>& samples) const = 0;
  };
  // Loaded CTC models; only the implementation looks inside.
  class Models {
   public:
    virtual ~Models() = default;
  };
  using Tokenizer = std::function<std::vector<int>(const std::string&)>;

  virtual ~VocabularyBoosting() = default;
  // Downloads (first use) and loads the CTC 110M models; throws.
  virtual std::shared_ptr<const Models> loadModels() = 0;
  // The tokenizer of the models' vocabulary; throws when its files cannot be read.
  virtual Tokenizer loadTokenizer(const Models& models) = 0;
  // Throws when the session cannot be made.
  virtual std::shared_ptr<const Session> makeSession(const std::vector<Term>& terms, const Models& models,
                                                     const Settings& settings) = 0;
};

}  // namespace vesk
