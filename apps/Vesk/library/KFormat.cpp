/*
 * Parses stored time texts and renders them as relative or absolute local forms, falling back to
 * the original text when parsing fails.
 */
#include "apps/Vesk/library/KFormat.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>

#include "apps/Vesk/shared/DateFormatting.hpp"

namespace vesk::KFormat {

std::optional<platform::system::WallDate> date(const std::string& text) {
  // The two parsers cover separate forms, so a text with fractional seconds gets its chance in the
  // second.
  if (auto plain = parseInternetDateTime(text)) return plain;
  return parseInternetDateTimeWithFraction(text);
}

std::string relativeString(const std::string& text) { return relativeString(text, std::chrono::system_clock::now()); }

std::string relativeString(const std::string& text, platform::system::WallDate now) {
  const auto when = date(text);
  return when ? relativeDescription(*when, now) : text;
}

std::string absoluteString(const std::string& text) {
  // Created on the first call and kept, so a later change of default locale does not reach it.
  // Creation can yield null, which the check below covers.
  static const std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
  const auto when = date(text);
  if (!when || !formatter) return text;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when->time_since_epoch()).count();
  icu::UnicodeString formattedText;
  // ICU's UDate counts milliseconds since the Unix epoch, hence the conversion.
  formatter->format(static_cast<UDate>(milliseconds), formattedText);
  std::string out;
  formattedText.toUTF8String(out);
  return out;
}

}  // namespace vesk::KFormat
