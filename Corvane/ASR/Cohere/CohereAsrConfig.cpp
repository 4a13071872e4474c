/*
 * Keeps each language's code, English name and token id in one constant table and builds the
 * decoder's opening prompt from the token id. The accessors and the reverse lookup both go through
 * the row function, so a table edit reaches them all.
 */
#include "Corvane/ASR/Cohere/CohereAsrConfig.hpp"

namespace corvane::CohereAsrConfig {
namespace {

struct LanguageRow {
  std::string_view code;
  std::string_view name;
  int token;
};

// The enum value is the index, so the rows must keep the order of Language's enumerators:
// Language::spanish is 3 and picks "es", 169.
const LanguageRow& row(Language language) {
  static constexpr std::array<LanguageRow, 14> rows{{{"en", "English", 62},
                                                     {"fr", "French", 69},
                                                     {"de", "German", 76},
                                                     {"es", "Spanish", 169},
                                                     {"it", "Italian", 97},
                                                     {"pt", "Portuguese", 149},
                                                     {"nl", "Dutch", 60},
                                                     {"pl", "Polish", 148},
                                                     {"el", "Greek", 77},
                                                     {"ar", "Arabic", 28},
                                                     {"ja", "Japanese", 98},
                                                     {"zh", "Chinese", 50},
                                                     {"vi", "Vietnamese", 194},
                                                     {"ko", "Korean", 110}}};
  return rows[static_cast<std::size_t>(language)];
}

}  // namespace

std::string_view rawValue(Language language) { return row(language).code; }
std::string_view englishName(Language language) { return row(language).name; }
int tokenId(Language language) { return row(language).token; }

// Scans allLanguages, so a language left out of that array is never found even if it has a row.
std::optional<Language> languageFromRawValue(std::string_view code) {
  for (Language language : allLanguages)
    if (rawValue(language) == code) return language;
  return std::nullopt;
}

// For English: 13764, 7, 4, 16, 62, 62, 5, 9, 11, 13. The order matters, as the decoder is fed one
// id per step.
std::array<int, 10> promptSequence(Language language) {
  using namespace SpecialTokens;
  const int id = tokenId(language);
  return {wordBoundary, startOfContext, startToken, emoUndefined, id, id, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace corvane::CohereAsrConfig
