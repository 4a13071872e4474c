/*
 * Ties each language pack to one raw string and derives the rest from it, so the name lookup, the
 * repository folder and the layer count all follow what rawValue returns.
 */
#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"

#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace corvane {

const std::array<PocketTtsLanguage, 10>& PocketTtsLanguage::allCases() {
  // fromRawValue searches only this list, so a pack left out of it could not be found by name.
  static const std::array<PocketTtsLanguage, 10> cases{english,    french24L,  german,        german24L, italian,
                                                       italian24L, portuguese, portuguese24L, spanish,   spanish24L};
  return cases;
}

std::optional<PocketTtsLanguage> PocketTtsLanguage::fromRawValue(std::string_view raw) {
  for (const PocketTtsLanguage language : allCases()) {
    if (language.rawValue() == raw) return language;
  }
  return std::nullopt;
}

std::string_view PocketTtsLanguage::rawValue() const {
  switch (value_) {
    case Case::english:
      return "english";
    case Case::french24L:
      return "french_24l";
    case Case::german:
      return "german";
    case Case::german24L:
      return "german_24l";
    case Case::italian:
      return "italian";
    case Case::italian24L:
      return "italian_24l";
    case Case::portuguese:
      return "portuguese";
    case Case::portuguese24L:
      return "portuguese_24l";
    case Case::spanish:
      return "spanish";
    case Case::spanish24L:
      return "spanish_24l";
  }
  return {};
}

std::string PocketTtsLanguage::repoSubdirectory() const { return "v2.1/" + std::string(rawValue()); }

std::int64_t PocketTtsLanguage::transformerLayers() const {
  // The suffix of the raw value decides: "german_24l" gives 24 and "german" gives 6, so a deep
  // pack's raw value has to end in "_24l".
  return rawValue().ends_with("_24l") ? PocketTtsConstants::maxTransformerLayers : 6;
}

}  // namespace corvane
