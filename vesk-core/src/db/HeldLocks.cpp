/*
 * Scans the system's lock list once, line by line, and gathers the ranges held on one file,
 * matched by device and inode. A line that does not parse is passed over and the scan goes on;
 * only a list that cannot be opened gives nothing, which differs from an empty vector: no lock
 * listed.
 */
#include "vesk-core/src/db/HeldLocks.hpp"

#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk_core::db {

namespace {

// The whole text must be the number: "128" passes, while "128x" and an empty text fail.
template <class Number>
bool parse_lock_field(std::string_view text, Number& number, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<std::vector<HeldLock>> locks_held_on(const struct stat& file) {
  std::ifstream list("/proc/locks");
  if (!list) return std::nullopt;
  std::vector<HeldLock> held;
  // "1: POSIX  ADVISORY  READ 9839 fe:00:10953489 128 128": the file as major:minor:inode
  // (the device in hex), then the first and the last byte or EOF; a waiter's line has
  // "->" after its number.
  for (std::string line; std::getline(list, line);) {
    std::istringstream words(line);
    std::string number, kind, mode, type, pid, where, first, last;
    if (!(words >> number >> kind)) continue;
    if (kind == "->") continue;
    if (!(words >> mode >> type >> pid >> where >> first >> last)) continue;
    const auto colon = where.find(':');
    const auto second = colon == std::string::npos ? colon : where.find(':', colon + 1);
    if (second == std::string::npos) continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    // For "fe:00:10953489" the colons at 2 and 5 give major 254, minor 0 and inode 10953489.
    if (!parse_lock_field(std::string_view(where).substr(0, colon), major_number, 16) ||
        !parse_lock_field(std::string_view(where).substr(colon + 1, second - colon - 1), minor_number, 16) ||
        !parse_lock_field(std::string_view(where).substr(second + 1), inode))
      continue;
    if (inode != file.st_ino || major_number != major(file.st_dev) || minor_number != minor(file.st_dev)) continue;
    HeldLock lock;
    if (!parse_lock_field(pid, lock.process)) lock.process = -1;
    if (!parse_lock_field(first, lock.first)) continue;
    // For "EOF" nothing is parsed and `last` keeps its -1, which covers() takes as reaching to the
    // end of the file.
    if (last != "EOF" && !parse_lock_field(last, lock.last)) continue;
    held.push_back(lock);
  }
  return held;
}

}  // namespace vesk_core::db
