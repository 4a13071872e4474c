#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class CtcTokenizerErrorKind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

// The BPE tokenizer of a CTC keyword-spotting model, with the two encodings the
// rescorer needs: with a leading word boundary (a word on its own) and without.
// Immutable; shared by the sessions and spotters made from it.
class CtcTokenizer {
 public:
  // The message is the case's own text (a path, a field, a reason).
  class Error : public FamilyError<CtcTokenizerErrorKind> {
    using FamilyError::FamilyError;

   public:
    static Error tokenizerNotFound(std::filesystem::path folder);
    static Error missingFile(std::string name, std::filesystem::path location);
    static Error initializationFailed(std::string underlyingDescription);
    static Error applicationSupportNotFound();
  };

  // From the 110M model's cache folder.
  static std::shared_ptr<const CtcTokenizer> load();
  // From "<folder>/tokenizer.json"; the BPE tokenizer's errors come wrapped as
  // initializationFailed.
  static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);

  std::vector<int> encode(std::string_view text) const;
  std::vector<int> encodeWithoutBoundary(std::string_view text) const;
  // Both encodings, or one when they are the same.
  std::vector<std::vector<int>> encodeVariants(std::string_view text) const;

 private:
  explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpe) : bpeTokenizer_(std::move(bpe)) {}
  std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace corvane
