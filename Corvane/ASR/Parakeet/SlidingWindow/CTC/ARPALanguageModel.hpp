#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  // Words, each kept once and numbered in the order they are first met: their bytes one
  // after the other in one string, found through an open-addressed table whose slots say
  // where each word's bytes are (a map of strings took some 60 bytes a word and an
  // allocation for each).
  class WordTable {
   public:
    std::optional<std::uint32_t> find(std::string_view word) const;
    // The word's number, the word kept from now on if it was not.
    std::uint32_t intern(std::string_view word);

   private:
    struct Slot {
      std::uint32_t hash;
      std::uint32_t numberPlusOne;  // 0: empty
      std::uint32_t begin;          // of the word's bytes in bytes_
      std::uint32_t bytes;
    };

    static std::uint32_t hashOf(std::string_view word);
    std::size_t homeOf(std::uint32_t hash) const {
      return static_cast<std::size_t>((std::uint64_t{hash} * slots_.size()) >> 32);
    }
    // The word's slot, or the empty one where it would go: linear probing from its home.
    std::size_t slotOf(std::string_view word, std::uint32_t hash) const;
    void grow();

    std::string bytes_;
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
  };

  // Bigrams under their words' numbers, first word in the high half: 16 bytes a slot, at
  // most three quarters of the slots filled, and nothing allocated for each bigram (a map
  // of nodes took 40 bytes a bigram and an allocation each). Bigrams are put in a batch at
  // a time, each one's slot fetched some bigrams ahead of its turn, so that the cache
  // misses of a table far larger than the cache overlap.
  class BigramTable {
   public:
    struct Slot {
      std::uint64_t key;
      Entry entry;
    };
    // No two word numbers make it: there are fewer than 2^32 - 1 words.
    static constexpr std::uint64_t emptyKey = ~std::uint64_t{0};
    // How many bigrams a reader gathers before it puts them in the table.
    static constexpr std::size_t batch = 1024;

    // How many bigrams the file's header says it holds: once the table holds half as many
    // it is grown to hold them all at once, never sooner (a header that says more than the
    // file holds costs nothing).
    void expect(std::size_t count) { expected_ = count; }
    // Each bigram of `read` in turn: a later one for a pair replaces an earlier one.
    void insertOrAssign(std::span<const Slot> read);
    const Entry* find(std::uint64_t key) const;
    std::size_t size() const { return size_; }

   private:
    std::size_t homeOf(std::uint64_t key) const;
    // The key's slot, or the empty one where it would go.
    std::size_t slotOf(std::uint64_t key) const;
    // Room for `count` bigrams: for those expected if they are no more than twice as many,
    // otherwise the slots' count doubled as often as that takes.
    void growFor(std::size_t count);

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::size_t expected_ = 0;
  };

  std::optional<Entry> unigramOf(std::uint32_t word) const {
    return word < unigrams_.size() ? unigrams_[word] : std::nullopt;
  }
  static std::uint64_t bigramKey(std::uint32_t first, std::uint32_t second) {
    return std::uint64_t{first} << 32 | second;
  }

  WordTable words_;
  // By word number, up to the last word with a unigram (a toolkit writes the unigrams
  // first: the words met only in bigrams take no room here).
  std::vector<std::optional<Entry>> unigrams_;
  BigramTable bigrams_;
  std::size_t unigramCount_ = 0;
};

}  // namespace corvane
