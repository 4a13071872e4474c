/*
 * Normalizes text through the C interface, one piece at a time, and joins the results. One table
 * pairs languages with codes and serves the lookups in both directions, so they cannot disagree.
 */
#include "text_processing/NemoTextNormalizer.hpp"

#include <array>
#include <utility>

#include "text_processing/nemo_tn.h"
#include "text_processing/src/Utf8.hpp"

namespace NemoTextNormalizer {

namespace {

constexpr std::array<std::pair<Language, std::string_view>, 7> kCodes{{{Language::english, "en"},
                                                                       {Language::mandarin, "zh"},
                                                                       {Language::japanese, "ja"},
                                                                       {Language::french, "fr"},
                                                                       {Language::spanish, "es"},
                                                                       {Language::german, "de"},
                                                                       {Language::hindi, "hi"}}};

std::string normalizePiece(const std::string& piece, Language language) {
  char* result = nemo_tn_fst(piece.c_str(), std::string(rawValue(language)).c_str());
  // Null means the call refused the piece, for instance as invalid UTF-8; the piece then stays as
  // written.
  if (!result) return piece;
  // Copies the result before it is released below; any invalid sequence in it becomes U+FFFD.
  std::string decoded = text_processing::encodeUtf8(text_processing::decodeUtf8(result));
  nemo_free_string(result);
  return decoded;
}

}  // namespace

std::string_view rawValue(Language language) {
  for (const auto& [candidate, code] : kCodes) {
    if (candidate == language) return code;
  }
  return {};
}

std::optional<Language> languageFromRawValue(std::string_view raw) {
  for (const auto& [language, code] : kCodes) {
    if (code == raw) return language;
  }
  return std::nullopt;
}

std::string normalize(std::string_view text, Language language) {
  std::string out;
  // A C string ends at its first NUL, so "a\0b" is normalized as "a" and "b" with the NUL put back
  // between them. A trailing NUL leaves an empty last piece.
  for (std::size_t begin = 0;;) {
    const std::size_t end = text.find('\0', begin);
    out += normalizePiece(std::string(text.substr(begin, end == std::string_view::npos ? end : end - begin)), language);
    if (end == std::string_view::npos) return out;
    out.push_back('\0');
    begin = end + 1;
  }
}

}  // namespace NemoTextNormalizer
