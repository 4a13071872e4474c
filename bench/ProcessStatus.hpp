#pragma once
// The benchmarks' readings of a process's memory from /proc/<process>/status.
#include <fstream>
#include <string>
#include <string_view>

namespace vesk::bench {

// A field of a process's status ("VmRSS", "VmHWM", "RssAnon") in bytes; 0 when absent.
// `process` is a process id, or "self" for this one.
inline double statusBytes(std::string_view field, const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) * 1024.0;  // the kernel's kB
  }
  return 0;
}

// The same in MiB.
inline double statusMiB(std::string_view field, const std::string& process = "self") {
  return statusBytes(field, process) / (1024.0 * 1024.0);
}

}  // namespace vesk::bench
