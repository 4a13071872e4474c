#pragma once
// The benchmarks' readings of this process's memory from /proc/self/status.
#include <fstream>
#include <string>
#include <string_view>

namespace vesk::bench {

// A field of /proc/self/status ("VmRSS", "VmHWM", "RssAnon") in MiB; 0 when absent.
inline double statusMiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}

}  // namespace vesk::bench
