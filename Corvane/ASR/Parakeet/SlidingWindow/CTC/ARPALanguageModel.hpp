#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane {

class ARPAError : public std::exception {
 public:
  enum class Kind { cannotOpen, invalidText };
  static ARPAError cannotOpen(std::string path);
  // A line that is not UTF-8 text: the file is refused rather than read in part.
  static ARPAError invalidText(std::string path, std::int64_t lineNumber);
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  ARPAError(Kind kind, std::string path, std::string description)
      : kind_(kind), path_(std::move(path)), description_(std::move(description)) {}
  Kind kind_;
  std::string path_;
  std::string description_;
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
  // field is not a number are skipped with a warning. Throws ARPAError for a file
  // that cannot be opened or holds a line that is not UTF-8.
  static ARPALanguageModel load(const std::filesystem::path& from);

  // The bigram's probability when the model has it; otherwise the previous word's
  // back-off plus the word's unigram probability (unkLogProb for an unknown word).
  float score(const std::string& word, const std::optional<std::string>& prev) const;
};

}  // namespace corvane
