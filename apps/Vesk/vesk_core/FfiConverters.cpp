#include "apps/Vesk/vesk_core/FfiConverters.hpp"

#include <unicode/unistr.h>

namespace vesk {

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
  // ICU substitutes U+FFFD for each maximal invalid subsequence.
  const auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size())));
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace vesk
