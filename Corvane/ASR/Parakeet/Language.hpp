#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace corvane {

// Writing systems the script filter can keep the output in.
enum class Script { latin, cyrillic, greek };

// Recognition languages, as optional hints to the decoder.
enum class Language {
  english,
  spanish,
  french,
  german,
  italian,
  portuguese,
  romanian,
  dutch,
  danish,
  swedish,
  finnish,
  hungarian,
  estonian,
  latvian,
  lithuanian,
  maltese,
  polish,
  czech,
  slovak,
  slovenian,
  croatian,
  bosnian,
  russian,
  ukrainian,
  belarusian,
  bulgarian,
  serbian,
  greek,
};

// Two-letter code ("en", "fr", ...).
std::string_view rawValue(Language language);
// Exact, case-sensitive match of one of the codes.
std::optional<Language> languageFromRawValue(std::string_view code);
Script script(Language language);
std::span<const Language> allLanguages();

}  // namespace corvane
