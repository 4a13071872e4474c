/*
 * Holds the library's version string as a compile-time constant.
 */
#pragma once
#include <string_view>

namespace corvane {

inline constexpr std::string_view corvaneVersion = "0.1.0";

}  // namespace corvane
