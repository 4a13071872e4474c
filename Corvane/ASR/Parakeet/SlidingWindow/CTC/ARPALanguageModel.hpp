#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
//
// Each word is kept once, under a number of its own, and each bigram under its two words'
// numbers in one open-addressed table: what a model holds grows with its words and bigrams
// alone, never with how the bigrams fall among their first words. (A map of second words
// for each first word cost some 300 bytes for a bigram alone after its word: a file of
// such bigrams took 21 times its size.)
class ARPALanguageModel {
 public:
  struct Entry {
    float logProb;
    float backoff;
    bool operator==(const Entry&) const = default;
  };

  static constexpr float log10ToNat = 2.3025851f;
  // The natural-log probability of a word without a unigram.
  static constexpr float unkLogProb = -23.026f;

  // Fields are separated by tabs or spaces; "\end\" ends reading. Lines whose first
  // field is not a number, and lines longer than 1 MiB (never held whole), are skipped;
  // the first ten are told in a warning each that quotes at most their first 64 bytes,
  // the rest in one warning that counts them and names the file. Throws ARPAError for a
  // file that cannot be opened (no regular file, more than 2 GB, unreadable: the reason
  // is named) or holds a line that is not UTF-8. Reading takes time in proportion to the
  // file's size, however its lines are cut.
  static ARPALanguageModel load(const std::filesystem::path& from);

  // The bigram's probability when the model has it; otherwise the previous word's
  // back-off plus the word's unigram probability (unkLogProb for an unknown word).
  float score(const std::string& word, const std::optional<std::string>& prev) const;

  // What the model holds: a word's unigram, the bigram of two words, and how many of each.
  std::optional<Entry> unigram(std::string_view word) const;
  std::optional<Entry> bigram(std::string_view first, std::string_view second) const;
  std::size_t unigramCount() const { return unigramCount_; }
  std::size_t bigramCount() const { return bigrams_.size(); }

 private:
  // Bigrams under their words' numbers, first word in the high half: 16 bytes a slot, at
  // most three quarters of the slots filled, and nothing allocated for each bigram (a map
  // of nodes took 40 bytes a bigram and an allocation each).
  class BigramTable {
   public:
    void insertOrAssign(std::uint64_t key, Entry entry);
    const Entry* find(std::uint64_t key) const;
    std::size_t size() const { return size_; }

   private:
    struct Slot {
      std::uint64_t key;
      Entry entry;
    };
    // No two word numbers make it: there are fewer than 2^32 - 1 words.
    static constexpr std::uint64_t emptyKey = ~std::uint64_t{0};

    std::size_t slotOf(std::uint64_t key) const;
    void grow();

    std::vector<Slot> slots_;
    int shift_ = 64;  // 64 less the log2 of the slots' count
    std::size_t size_ = 0;
  };

  std::optional<std::uint32_t> find(const std::string& word) const;
  // The word's number, the word kept from now on if it was not.
  std::uint32_t intern(std::string_view word);
  static std::uint64_t bigramKey(std::uint32_t first, std::uint32_t second) {
    return std::uint64_t{first} << 32 | second;
  }

  std::unordered_map<std::string, std::uint32_t> words_;
  std::vector<std::optional<Entry>> unigrams_;  // by word number
  BigramTable bigrams_;
  std::size_t unigramCount_ = 0;
};

}  // namespace corvane
