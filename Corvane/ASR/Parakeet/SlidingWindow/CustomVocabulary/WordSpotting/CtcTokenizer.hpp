#pragma once
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

namespace corvane {

// The BPE tokenizer of a CTC keyword-spotting model, with the two encodings the
// rescorer needs: with a leading word boundary (a word on its own) and without.
// Immutable; shared by the sessions and spotters made from it.
class CtcTokenizer {
 public:
  class Error : public std::exception {
   public:
    enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
    static Error tokenizerNotFound(std::filesystem::path folder);
    static Error missingFile(std::string name, std::filesystem::path location);
    static Error initializationFailed(std::string underlyingDescription);
    static Error applicationSupportNotFound();
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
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
