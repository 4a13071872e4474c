/*
 * Supplies the language codes the engine accepts and the subset that takes shorter chunks, each
 * table built on first use and shared by later callers.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3Constants.hpp"

#include <algorithm>

namespace corvane::Supertonic3Constants {

const std::vector<std::string>& availableLanguages() {
  static const std::vector<std::string> codes{"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                              "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                              "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
  return codes;
}

const std::set<std::string>& cjkLanguages() {
  static const std::set<std::string> codes{"ko", "ja"};
  return codes;
}

// A linear scan with exact comparison: "ko" is found, "KO" and "ko-KR" are not.
bool isAvailableLanguage(const std::string& code) {
  const auto& codes = availableLanguages();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace corvane::Supertonic3Constants
