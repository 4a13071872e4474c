/*
 * Builds lookup tables from a text list of characters and their labels, in two passes. The first
 * walks the lines, keeping characters in order of first appearance and collecting labels in a
 * sorted set. Class numbers are positions in that sorted order, so only after the last line can
 * the second pass turn each character's labels into indices. The lookups read the finished tables,
 * while the tone-digit conversion depends on nothing but the label text.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <stdexcept>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

// If ICU cannot supply the normalizer, the text comes back as it is and labels are then ordered by
// their raw bytes.
std::string nfc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  return IcuStrings::toUtf8(normalizer->normalize(IcuStrings::fromUtf8(text), status));
}

// Code point order of the composed forms; UTF-8 byte order is code point order.
bool labelLess(const std::string& a, const std::string& b) { return nfc(a) < nfc(b); }

}  // namespace

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
  // Two spellings of a label that differ only in composition count as one here, and the spelling
  // inserted first is the one kept.
  std::set<std::string, decltype(&labelLess)> allLabels(&labelLess);
  std::unordered_map<std::string, std::vector<std::string>> labelsByChar;
  std::size_t lineStart = 0;
  // When no line break is left, lineEnd is the text size and the next lineStart lies one past it,
  // which ends the loop. A "\r\n" pair produces an extra empty line, which is skipped like a blank
  // one.
  while (lineStart <= text.size()) {
    const std::size_t lineEnd = std::min(text.find_first_of("\r\n", lineStart), text.size());
    const std::string_view line = StringUtils::trimmedSpacesAndTabs(text.substr(lineStart, lineEnd - lineStart));
    lineStart = lineEnd + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t separator = line.find_first_of(" \t");
    const std::string_view column = separator == std::string_view::npos ? line : line.substr(0, separator);
    const std::string_view rest = separator == std::string_view::npos ? std::string_view() : line.substr(separator + 1);
    if (column.empty() || rest.empty()) {
      throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
    }
    if (StringUtils::characters(column).size() != 1) {
      throw LoadError::malformed("expected single hanzi in column 1, got '" + std::string(column) + "'");
    }
    const std::string character(column);
    // Only the first space or tab splits the line. Further ones land in rest and are trimmed off
    // here, so columns may be aligned with several spaces.
    const std::string label(StringUtils::trimmedSpacesAndTabs(rest));
    if (label.empty()) throw LoadError::malformed("empty bopomofo for '" + character + "'");
    // Must run before labelsByChar[character] below, which creates the entry; afterwards the
    // character would already look known and never reach chars_.
    if (!labelsByChar.contains(character)) chars_.push_back(character);
    allLabels.insert(label);
    labelsByChar[character].push_back(label);
  }
  // The set's order becomes the class numbering, so adding a label to the file shifts the number
  // of every label that sorts after it.
  labels_.assign(allLabels.begin(), allLabels.end());
  // Needs the same comparator as the set: with plain string order, at() would throw for a label
  // whose other spelling was kept.
  std::map<std::string, int, decltype(&labelLess)> classOf(&labelLess);
  for (std::size_t i = 0; i < labels_.size(); ++i) classOf.emplace(labels_[i], static_cast<int>(i));
  for (std::size_t i = 0; i < chars_.size(); ++i) {
    const std::string& character = chars_[i];
    charIndex_[character] = static_cast<int>(i);
    std::vector<int>& classes = candidatesByChar_[character];
    for (const std::string& label : labelsByChar[character]) {
      const int index = classOf.at(label);
      // A repeated line adds no second index, and the remaining ones keep the order of the lines.
      if (std::find(classes.begin(), classes.end(), index) == classes.end()) classes.push_back(index);
    }
  }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
  const std::string text = StringUtils::readWholeFile(fileURL, platform::system::ReadLimit::vocabulary);
  if (!StringUtils::isValidUtf8(text)) throw std::runtime_error("The file " + fileURL.string() + " is not valid UTF-8");
  return MandarinPolyphoneCatalog(text);
}

// The pointer refers to the catalog's own map, so it must not outlive the catalog.
const std::vector<int>* MandarinPolyphoneCatalog::candidates(const std::string& character) const {
  const auto found = candidatesByChar_.find(character);
  return found == candidatesByChar_.end() ? nullptr : &found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int forLabel) const {
  if (forLabel < 0 || forLabel >= static_cast<int>(labels_.size())) return std::nullopt;
  return labels_[static_cast<std::size_t>(forLabel)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int forLabel) const {
  const auto label = bopomofo(forLabel);
  if (!label) return std::nullopt;
  return toneDigitForm(*label);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
  if (label.empty()) return {};
  static constexpr std::string_view kNeutralDot = "˙";
  // A leading dot is tested before the trailing marks. The size condition leaves a label that is
  // only the dot to the loop below, which turns it into "5".
  if (label.starts_with(kNeutralDot) && label.size() > kNeutralDot.size()) {
    return std::string(label.substr(kNeutralDot.size())) + "5";
  }
  static constexpr std::array<std::pair<std::string_view, char>, 4> kMarks = {
      {{"ˊ", '2'}, {"ˇ", '3'}, {"ˋ", '4'}, {"˙", '5'}}};
  for (const auto& [mark, digit] : kMarks) {
    if (label.ends_with(mark)) return std::string(label.substr(0, label.size() - mark.size())) + digit;
  }
  return std::string(label) + "1";
}

}  // namespace corvane
