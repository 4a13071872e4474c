/*
 * Ties each recognition language to its code and script through one compile-time table. Lookups by
 * language index the table directly, lookup by code scans it, and the list of all languages is
 * copied out of it, so the table is the one place where the data is kept.
 */
#include "Corvane/ASR/Parakeet/Language.hpp"

#include <array>

namespace corvane {
namespace {

struct LanguageInfo {
  Language language;
  std::string_view code;
  Script script;
};

// Rows must stand in the order of the Language enumerators, because rawValue and script use the
// enumerator's value as the index: french is 2 and reads row 2, "fr". A count above the number of
// rows would leave a blank row that reads as english with an empty code.
constexpr std::array<LanguageInfo, 28> languages{{
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
}};

constexpr std::array<Language, 28> allCases = [] {
  std::array<Language, 28> cases{};
  for (size_t i = 0; i < languages.size(); ++i) cases[i] = languages[i].language;
  return cases;
}();

}  // namespace

std::string_view rawValue(Language language) { return languages[static_cast<size_t>(language)].code; }

std::optional<Language> languageFromRawValue(std::string_view code) {
  for (const LanguageInfo& info : languages) {
    if (info.code == code) return info.language;
  }
  return std::nullopt;
}

Script script(Language language) { return languages[static_cast<size_t>(language)].script; }

// The span views a static array, so it stays valid for the whole run.
std::span<const Language> allLanguages() { return allCases; }

}  // namespace corvane
