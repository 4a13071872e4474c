#include "Corvane/Shared/StringUtils.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>

namespace corvane::StringUtils {
namespace {

template <typename Number>
std::string shortestDecimalOf(Number value) {
  if (std::isnan(value)) return "nan";  // whatever its sign bit
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // Whole numbers get ".0"; exponents, infinities and NaN stand as they are.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string shortestDecimal(float value) { return shortestDecimalOf(value); }
std::string shortestDecimal(double value) { return shortestDecimalOf(value); }

std::vector<std::u16string> graphemeClusters(std::string_view text) {
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::vector<std::u16string> clusters;
  if (U_FAILURE(status)) {
    // Without ICU's data each code unit stands alone; equal texts still compare equal.
    for (int32_t i = 0; i < unicode.length(); ++i) clusters.emplace_back(1, unicode.charAt(i));
    return clusters;
  }
  breaks->setText(unicode);
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    UErrorCode normalizeStatus = U_ZERO_ERROR;
    const icu::UnicodeString cluster = nfc->normalize(unicode.tempSubStringBetween(start, end), normalizeStatus);
    clusters.emplace_back(reinterpret_cast<const char16_t*>(cluster.getBuffer()),
                          static_cast<std::size_t>(cluster.length()));
  }
  return clusters;
}

int levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(graphemeClusters(a), graphemeClusters(b));
}

}  // namespace corvane::StringUtils
