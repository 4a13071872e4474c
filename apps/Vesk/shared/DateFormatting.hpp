#pragma once
#include <optional>
#include <string>

#include "platform/system/Clock.hpp"

namespace vesk {

// Parses an internet date-time: "2026-12-15T19:57:59Z" or with an offset
// ("+01:00"); no fractional seconds. Nothing for any other text.
std::optional<platform::system::WallDate> parseInternetDateTime(const std::string& text);
// The same with a fraction of a second after the seconds ("2026-12-15T19:57:59.250Z");
// nothing without one.
std::optional<platform::system::WallDate> parseInternetDateTimeWithFraction(const std::string& text);
// The same form in UTC with "Z".
std::string internetDateTime(platform::system::WallDate date);
// "5 minutes ago", "in 2 hours": the largest whole unit, numeric, full unit names,
// in the user's locale.
std::string relativeDescription(platform::system::WallDate date, platform::system::WallDate now);

}  // namespace vesk
