/*
 * Converts between wall-clock times and text: strict internet date-times in both directions, and a
 * relative phrase for display. Both public parsers share one routine, and a flag decides whether a
 * fraction must be there or must not. The relative phrase comes from ICU and falls back to the
 * absolute UTC form when ICU reports an error. The functions keep no state between calls.
 */
#include "apps/Vesk/shared/DateFormatting.hpp"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vesk {

namespace {

// "YYYY-MM-DDTHH:MM:SS", then ".digits" when `fraction` (required) or nothing, then
// "Z" or "+hh:mm" / "-hh:mm".
std::optional<platform::system::WallDate> parse(const std::string& text, bool fraction) {
  // %n stores how many characters were read. Requiring 19 rejects shortened fields:
  // "2026-1-5T10:00:00" yields six numbers but only 17 characters.
  int year, month, day, hour, minute, second, consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) !=
          6 ||
      consumed != 19) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t zoneStart = 19;
  std::chrono::nanoseconds subsecond{0};
  if (fraction) {
    if (text.size() < 21 || text[19] != '.' || !std::isdigit(static_cast<unsigned char>(text[20]))) {
      return std::nullopt;
    }
    zoneStart = 20;
    // Nanoseconds worth of the first digit. ".25" adds 2 * 100,000,000 and 5 * 10,000,000, giving
    // 250 ms. After nine digits the scale is 0, so further digits are consumed but add nothing.
    long long scale = 100'000'000;
    while (zoneStart < text.size() && std::isdigit(static_cast<unsigned char>(text[zoneStart]))) {
      subsecond += std::chrono::nanoseconds((text[zoneStart] - '0') * scale);
      scale /= 10;
      ++zoneStart;
    }
  }
  // Everything left must be the zone. Without `fraction`, a text such as "...59.250Z" leaves
  // ".250Z" here and is refused below.
  std::string zone = text.substr(zoneStart);
  long offsetSeconds = 0;
  if (zone != "Z") {
    int zoneHours, zoneMinutes, zoneConsumed = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zoneHours, &zoneMinutes, &zoneConsumed) != 2 || zoneConsumed != 5) {
      return std::nullopt;
    }
    offsetSeconds = (zoneHours * 3600L + zoneMinutes * 60L) * (zone[0] == '-' ? -1 : 1);
  }
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm reads the fields as UTC whatever the local time zone. The offset is then subtracted:
  // 19:57:59+01:00 becomes 18:57:59 UTC.
  std::time_t seconds = timegm(&utc);
  return platform::system::WallDate(std::chrono::seconds(seconds - offsetSeconds)) +
         std::chrono::duration_cast<platform::system::WallDate::duration>(subsecond);
}

}  // namespace

std::optional<platform::system::WallDate> parseInternetDateTime(const std::string& text) { return parse(text, false); }

std::optional<platform::system::WallDate> parseInternetDateTimeWithFraction(const std::string& text) {
  return parse(text, true);
}

std::string internetDateTime(platform::system::WallDate date) {
  // floor rounds towards the past, so half a second before 1970 gives 23:59:59 of the day before,
  // not 00:00:00.
  auto seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string relativeDescription(platform::system::WallDate date, platform::system::WallDate now) {
  // Negative for the past, positive for the future; the sign is kept so that ICU can choose
  // between "ago" and "in".
  double seconds = std::chrono::duration<double>(date - now).count();
  double magnitude = std::abs(seconds);
  struct Step {
    double size;
    URelativeDateTimeUnit unit;
  };
  // Ordered from largest to smallest, because the loop takes the first unit that fits. Months
  // count as 30 days and years as 365, so 364 days come out as 12 months.
  const Step steps[] = {{365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH},
                        {7 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
                        {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE}};
  double value = std::trunc(seconds);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& step : steps) {
    if (magnitude >= step.size) {
      // Truncation never rounds up: 90 minutes ago is -1.5 hours and becomes -1, "1 hour ago".
      value = std::trunc(seconds / step.size);
      unit = step.unit;
      break;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return internetDateTime(date);
  icu::UnicodeString text;
  formatter.formatNumeric(value, unit, text, status);
  if (U_FAILURE(status)) return internetDateTime(date);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace vesk
