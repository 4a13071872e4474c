#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

enum class MandarinG2pwErrorKind { missingOutput, shapeMismatch };

// The polyphone classifier: a BERT model over the whole sentence that scores every reading
// label of the catalog for one character position; the best of that character's
// candidates wins. Model features: "input_ids", "attention_mask", "token_type_ids"
// (Int32 [1, maxLength]) and "target_position" (Int32 [1]) in, "logits" (one score per
// catalog label) out. Calls run one at a time; the pipeline's copies share one instance.
class MandarinG2pwModel {
 public:
  // "g2pW model output '<name>' is missing", "g2pW shape mismatch: <text>".
  class InferenceError : public FamilyError<MandarinG2pwErrorKind> {
    using FamilyError::FamilyError;

   public:
    static InferenceError missingOutput(std::string name) {
      std::string description = "g2pW model output '" + name + "' is missing";
      return {Kind::missingOutput, std::move(name), std::move(description)};
    }
    static InferenceError shapeMismatch(std::string text) {
      std::string description = "g2pW shape mismatch: " + text;
      return {Kind::shapeMismatch, std::move(text), std::move(description)};
    }
  };

  MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                    MandarinPolyphoneCatalog catalog, int maxLength);
  ~MandarinG2pwModel();

  // For each target character position (in order), the catalog label chosen among that
  // character's candidates. Positions outside the text, cut off by the length limit or
  // without candidates get no entry. Throws the first error of a model run.
  std::map<int, std::string> disambiguate(const std::vector<std::string>& characters, const std::vector<int>& targets);

  const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
  int maxLength() const { return maxLength_; }

 private:
  std::vector<float> runOne(const MandarinBertTokenizer::Encoded& encoded, int targetPosition) const;

  std::mutex lock_;
  std::shared_ptr<platform::ml::MLModel> model_;
  MandarinBertTokenizer tokenizer_;
  MandarinPolyphoneCatalog catalog_;
  int maxLength_;
};

}  // namespace corvane
