#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"

namespace corvane::SystemInfo {

// True on the 64-bit Arm build.
bool isAppleSilicon();
bool isIntelMac();

// One line: "<OS> <version>, arch=<machine>, chip=<processor>, cores=<online>/<all>,
// mem=<physical memory>, rosetta=false".
std::string summary();

// Resident and peak resident memory of this process; nothing when unreadable.
std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

// Memory this process could still take: the system's available memory, less
// where the process's address-space limit comes first; nothing when unreadable.
std::optional<std::uint64_t> availableMemoryBytes();

// The first call in the process logs "Host environment: " + summary() at info
// level through `logger`; later calls, from anyone, log nothing.
void logOnce(const AppLogger& logger);

}  // namespace corvane::SystemInfo
