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

// The running system's version, from the kernel's release text ("6.1.0-18-amd64" →
// 6.1.0); zeros for parts it does not state. The engines that pick processors or warn by
// system version read it each time.
struct OperatingSystemVersion {
  int major = 0, minor = 0, patch = 0;
};
OperatingSystemVersion operatingSystemVersion();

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
