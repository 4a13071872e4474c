#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::CorvaneResources {

// The library's resource bundle "Corvane_Corvane.bundle" beside the running
// program, located once per process; nothing when it is not there.
const std::optional<std::filesystem::path>& bundle();

// A data file inside the bundle, when both exist.
std::optional<std::filesystem::path> url(std::string_view resourceName);

}  // namespace corvane::CorvaneResources
