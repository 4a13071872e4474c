#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane {

// An engine's English pronunciation lexicon, read from "us_lexicon_cache.json" in its
// Kokoro folder ({"lower": {word: [tokens]}, "caseSensitive": {word: [tokens]}}) and
// filtered to the phoneme tokens the engine's model accepts. Each engine owns one; calls
// run one at a time.
class LexiconAssetCache {
 public:
  using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
  struct Lexicons {
    Lexicon word;           // lower-case words
    Lexicon caseSensitive;  // spellings whose letter case matters
  };

  // Reads and filters the file once; later calls return at once, whatever tokens they
  // allow. Every word stays, also one left without tokens (engines read an empty list as "no
  // pronunciation here"). Throws TTSError.processingFailed: "Missing lexicon cache (expected
  // us_lexicon_cache.json)" (nothing changes), "us_lexicon_cache.json had no entries within
  // the allowed token set" when no lower-case word keeps a token (nothing changes), or
  // "Failed to load lexicon cache: " and the reader's account (the cache is emptied and
  // unloaded).
  void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::unordered_set<std::string>& allowedTokens);

  // The key of the lower-case table for a word as written: lower-cased, then only letters,
  // marks, decimal digits and "'" ("Rock-n-Roll" → "rocknroll").
  static std::string normalizeKey(std::string_view word);

  // Copies of both maps as they stand.
  Lexicons lexicons() const;
  bool isLoaded() const;

 private:
  mutable std::mutex lock_;
  Lexicon wordToPhonemes_;
  Lexicon caseSensitiveWordToPhonemes_;
  bool isLoaded_ = false;
};

}  // namespace corvane
