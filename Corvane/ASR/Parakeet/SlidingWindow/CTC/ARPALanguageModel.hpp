#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class ARPAErrorKind { cannotOpen, invalidText };

// The message is the file's path.
class ARPAError : public FamilyError<ARPAErrorKind> {
  using FamilyError::FamilyError;

 public:
  // "Cannot open ARPA file: <path>. <why>.", `why` the platform's sentence for the file
  // ("The file "<path>" is a FIFO, not a regular file").
  static ARPAError cannotOpen(std::string path, const std::string& why);
  // A line that is not UTF-8 text: the file is refused rather than read in part.
  static ARPAError invalidText(std::string path, std::int64_t lineNumber);
  const std::string& path() const { return message(); }
};

// A word-level back-off language model of unigrams and bigrams, read from an ARPA
// file (base-10 values, stored as natural logarithms). Higher orders are read and
// dropped. An immutable value once loaded; scoring may run on any thread.
struct ARPALanguageModel {
  struct Entry {
    float logProb;
    float backoff;
    bool operator==(const Entry&) const = default;
  };

  static constexpr float log10ToNat = 2.3025851f;
  // The natural-log probability of a word without a unigram.
  static constexpr float unkLogProb = -23.026f;

  std::unordered_map<std::string, Entry> unigrams;
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

  // Fields are separated by tabs or spaces; "\end\" ends reading. Lines whose first
  // field is not a number, and lines longer than 1 MiB (never held whole), are skipped
  // with a warning that quotes at most their first 64 bytes. Throws ARPAError for a
  // file that cannot be opened (no regular file, more than 2 GB, unreadable: the
  // reason is named) or holds a line that is not UTF-8. Reading takes time in
  // proportion to the file's size, however its lines are cut.
  static ARPALanguageModel load(const std::filesystem::path& from);

  // The bigram's probability when the model has it; otherwise the previous word's
  // back-off plus the word's unigram probability (unkLogProb for an unknown word).
  float score(const std::string& word, const std::optional<std::string>& prev) const;
};

}  // namespace corvane
