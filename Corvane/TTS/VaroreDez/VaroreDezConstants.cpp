/*
 * Maps each language variant to its text name, model repository and default voice, and a text name
 * back to its variant. A new case has to be added to the list of cases as well as to the three
 * switches, because parsing walks that list.
 */
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"

namespace corvane {

std::optional<VaroreDezVariant> VaroreDezVariant::fromRawValue(std::string_view text) {
  // The comparison is exact, so "English" with a capital finds nothing.
  for (const VaroreDezVariant& variant : allCases())
    if (variant.rawValue() == text) return variant;
  return std::nullopt;
}

const std::vector<VaroreDezVariant>& VaroreDezVariant::allCases() {
  static const std::vector<VaroreDezVariant> cases{english, mandarin, japanese};
  return cases;
}

std::string_view VaroreDezVariant::rawValue() const {
  switch (value_) {
    case Case::english:
      return "english";
    case Case::mandarin:
      return "mandarin";
    case Case::japanese:
      return "japanese";
  }
  // Reached only by a value cast from outside the enum, which is then treated as English.
  return "english";
}

Repo VaroreDezVariant::repo() const {
  switch (value_) {
    case Case::english:
      return Repo::varoreDez;
    case Case::mandarin:
      return Repo::varoreDezZh;
    case Case::japanese:
      return Repo::varoreDezJa;
  }
  return Repo::varoreDez;
}

std::string_view VaroreDezVariant::defaultVoice() const {
  switch (value_) {
    case Case::english:
      return VaroreDezConstants::defaultVoice;
    case Case::mandarin:
      return VaroreDezConstants::defaultVoiceMandarin;
    case Case::japanese:
      return VaroreDezConstants::defaultVoiceJapanese;
  }
  return VaroreDezConstants::defaultVoice;
}

}  // namespace corvane
