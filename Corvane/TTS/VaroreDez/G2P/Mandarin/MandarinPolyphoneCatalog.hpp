#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class MandarinPolyphoneCatalogLoadErrorKind { malformed };

// The polyphonic characters the polyphone model decides, their candidate readings
// (bopomofo labels such as ㄏㄤˊ) and the numbering of all labels that is the model's output
// order. Read from "POLYPHONIC_CHARS.txt": one "<character><space or tab><label>" per
// line; blank lines and lines starting with "#" are skipped; a character with several
// readings takes several lines. Immutable once built.
class MandarinPolyphoneCatalog {
 public:
  // "POLYPHONIC_CHARS.txt parse error: <text>".
  class LoadError : public FamilyError<MandarinPolyphoneCatalogLoadErrorKind> {
    using FamilyError::FamilyError;

   public:
    static LoadError malformed(std::string text) {
      std::string description = "POLYPHONIC_CHARS.txt parse error: " + text;
      return {Kind::malformed, std::move(text), std::move(description)};
    }
  };

  // Throws LoadError for the first bad line.
  explicit MandarinPolyphoneCatalog(std::string_view text);
  // Reads the file (std::runtime_error naming it when unreadable or not UTF-8).
  static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

  // The class indices of a character's labels, in line order; nothing outside the catalog.
  const std::vector<int>* candidates(const std::string& character) const;
  std::optional<std::string> bopomofo(int forLabel) const;
  std::optional<std::string> bopomofoDigitForm(int forLabel) const;

  // A label with its tone mark as a trailing digit: ㄏㄤˊ → ㄏㄤ2, ㄏㄤ → ㄏㄤ1. The neutral
  // tone's dot may stand before the syllable, as bopomofo writes it, or after it:
  // ˙ㄉㄜ and ㄉㄜ˙ both give ㄉㄜ5. The empty label stays empty.
  static std::string toneDigitForm(std::string_view label);

  const std::vector<std::string>& chars() const { return chars_; }
  // Every distinct label once, in ascending code point order (NFC); a position is a class.
  const std::vector<std::string>& labels() const { return labels_; }
  const std::unordered_map<std::string, std::vector<int>>& candidatesByChar() const { return candidatesByChar_; }
  const std::unordered_map<std::string, int>& charIndex() const { return charIndex_; }

 private:
  std::vector<std::string> chars_;
  std::vector<std::string> labels_;
  std::unordered_map<std::string, std::vector<int>> candidatesByChar_;
  std::unordered_map<std::string, int> charIndex_;
};

}  // namespace corvane
