#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The downloadable PocketTTS language packs. French exists only with 24 transformer
// layers; every other language has a 6-layer pack and a 24-layer one ("_24l").
class PocketTtsLanguage {
 public:
  enum class Case {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L
  };
  static constexpr Case english = Case::english, french24L = Case::french24L, german = Case::german,
                        german24L = Case::german24L, italian = Case::italian, italian24L = Case::italian24L,
                        portuguese = Case::portuguese, portuguese24L = Case::portuguese24L, spanish = Case::spanish,
                        spanish24L = Case::spanish24L;

  constexpr PocketTtsLanguage(Case value) : value_(value) {}

  // The ten packs in the order above.
  static const std::array<PocketTtsLanguage, 10>& allCases();
  // Exact, case-sensitive raw values only: "french_24l" is french24L, "french" is nothing.
  static std::optional<PocketTtsLanguage> fromRawValue(std::string_view raw);

  // "english", "french_24l", ...
  std::string_view rawValue() const;
  // "v2.1/" + the raw value: the pack's folder in the repository and in its local copy.
  std::string repoSubdirectory() const;
  // 6 or 24: the layer count the model keys and voice snapshots must have.
  std::int64_t transformerLayers() const;

  Case value() const { return value_; }
  bool operator==(const PocketTtsLanguage&) const = default;

 private:
  Case value_;
};

}  // namespace corvane

template <>
struct std::hash<corvane::PocketTtsLanguage> {
  std::size_t operator()(const corvane::PocketTtsLanguage& language) const noexcept {
    return std::hash<std::string_view>{}(language.rawValue());
  }
};
