#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The engine's text front end: a chunk is normalized (compatibility decomposition,
// emoji removed, a fixed table of replacements, spacing, final punctuation), wrapped in
// its language's tag ("<en>Hello world.</en>") and turned into a row of 128 ids (one per
// Unicode scalar, looked up in "unicode_indexer.json") with a matching mask.
//
// Scalars the indexer has no id for (beyond its end, or a negative id in it) are left
// out rather than fed to the model, and a text longer than 128 scalars is cut at the last
// character boundary that fits, so a decomposed character is never split.
struct Supertonic3UnicodeProcessor {
  struct Encoded {
    std::vector<std::vector<std::int64_t>> ids;         // n × 128, 0 after each text's end
    std::vector<std::vector<std::vector<float>>> mask;  // n × 1 × 128
  };

  std::vector<std::int64_t> indexer;  // element v: the id of scalar v

  // Throws Supertonic3Error.unsupportedLanguage with the first code, in order, that is
  // not available; std::invalid_argument when the lists differ in length.
  Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;
  // The number of scalars `text` takes once processed and tagged, before the cut at 128
  // (unknown scalars not counted). Throws as `encode`.
  int encodedLength(std::string_view text, const std::string& language) const;

  static std::string preprocess(std::string_view text, const std::string& lang);
  // One row of `maxLen` per length: 1 below min(length, maxLen), 0 after.
  static std::vector<std::vector<std::vector<float>>> mask(const std::vector<int>& lengths, int maxLen);
};

}  // namespace corvane
