#pragma once
#include <optional>
#include <string>

#include "platform/system/Clock.hpp"

namespace vesk {

// Display forms of the times the store keeps as ISO-8601 text ("2026-01-01T10:00:00Z",
// with or without a fraction of a second). A text that does not read as such a time
// is shown unchanged. Main thread: the formatters are made once and shared.
namespace KFormat {

std::optional<platform::system::WallDate> date(const std::string& text);
// "5 minutes ago", "in 2 hours": relative to `now`, in the user's locale.
std::string relativeString(const std::string& text);
std::string relativeString(const std::string& text, platform::system::WallDate now);
// The abbreviated date and the short time in the user's locale and time zone
// ("Jan 1, 2026, 10:00 AM").
std::string absoluteString(const std::string& text);

}  // namespace KFormat
}  // namespace vesk
