/*
 * Gathers facts about the host and this process from /proc, /etc/os-release, uname, sysconf and
 * getrlimit. Fields of /proc files are found by procField, and the memory queries turn their kB
 * figures into bytes. summary joins the host's facts into one line, which logOnce logs for its
 * first caller. Apart from the flag behind that, nothing is kept between calls: each query reads
 * its sources again.
 */
#include "Corvane/Shared/SystemInfo.hpp"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/system/ByteCountText.hpp"

namespace corvane::SystemInfo {
namespace {

// The value after "<key>:" on the first matching line of a /proc text file.
std::optional<std::string> procField(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The key is matched as a prefix, so a longer field name that begins with it would match too;
    // keys must be chosen with that in mind.
    if (line.compare(0, key.size(), key) != 0) continue;
    const auto colon = line.find(':', key.size());
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(" \t", colon + 1);
    // A field that is present but blank gives an empty string, distinct from nothing for a missing
    // one; summary handles both for the chip.
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return std::nullopt;
}

// "<n> kB" from /proc/self/status, in bytes.
std::optional<std::uint64_t> statusKilobytes(std::string_view key) {
  const auto value = procField("/proc/self/status", key);
  if (!value) return std::nullopt;
  try {
    // stoull stops at the blank before the unit: "2048 kB" gives 2048 * 1024 = 2097152.
    return std::stoull(*value) * 1024;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The distribution's name and the kernel release: "Debian GNU/Linux 12 (bookworm) 6.1.0".
std::string operatingSystem() {
  std::string name = "Linux";
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      name = line.substr(12);
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    }
  }
  utsname host{};
  if (uname(&host) == 0) return name + " " + host.release;
  return name;
}

}  // namespace

bool isAppleSilicon() {
#if defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

bool isIntelMac() { return !isAppleSilicon(); }

std::string summary() {
  utsname host{};
  const std::string arch = uname(&host) == 0 ? host.machine : "unknown";
  const std::string chip = procField("/proc/cpuinfo", "model name").value_or("UnknownChip");
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const long all = sysconf(_SC_NPROCESSORS_CONF);
  const auto memory =
      static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::ostringstream text;
  text << operatingSystem() << ", arch=" << arch << ", chip=" << (chip.empty() ? "UnknownChip" : chip)
       << ", cores=" << online << "/" << all << ", mem=" << platform::system::byteCountText(memory)
       << ", rosetta=false";
  return text.str();
}

OperatingSystemVersion operatingSystemVersion() {
  utsname host{};
  OperatingSystemVersion version;
  if (uname(&host) == 0) std::sscanf(host.release, "%d.%d.%d", &version.major, &version.minor, &version.patch);
  return version;
}

std::optional<std::uint64_t> currentResidentMemoryBytes() { return statusKilobytes("VmRSS"); }

std::optional<std::uint64_t> peakResidentMemoryBytes() { return statusKilobytes("VmHWM"); }

std::optional<std::uint64_t> availableMemoryBytes() {
  std::optional<std::uint64_t> available;
  if (const auto text = procField("/proc/meminfo", "MemAvailable")) {
    try {
      available = std::stoull(*text) * 1024;
    } catch (const std::exception&) {
    }
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t used = statusKilobytes("VmSize").value_or(0);
    // With a limit of 4 GiB and 1 GiB in use, 3 GiB are left. Use at or above the limit gives 0,
    // where the unsigned subtraction would wrap.
    const std::uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    available = available ? std::min(*available, room) : room;
  }
  return available;
}

void logOnce(const AppLogger& logger) {
  static std::mutex mutex;
  static bool didLog = false;
  std::lock_guard lock(mutex);
  if (didLog) return;
  // Set before logging, so a logger that throws is not tried again. The lock is held until the
  // line is written, so the logger must not call logOnce itself.
  didLog = true;
  logger.info("Host environment: " + summary());
}

}  // namespace corvane::SystemInfo
