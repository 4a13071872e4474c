#pragma once
// The byte-range and whole-file locks the system lists on a file, whoever holds them.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk_core::db {

struct HeldLock {
  int64_t first = 0;
  int64_t last = -1;     // -1: to the end of the file
  int64_t process = -1;  // -1 for a lock of an open file description (OFD), which has no holder's id
  bool covers(int64_t byte) const { return byte >= first && (last < 0 || byte <= last); }
};

// The locks /proc/locks lists on the file that `file` describes (its device and inode),
// of every process it shows: those of this process too, but none of a process in
// another process namespace, which the system hides. Nothing when the list cannot be
// read. Reading it takes and drops no lock, unlike a lock query through a descriptor of
// our own, whose closing would drop this process's locks on the file.
std::optional<std::vector<HeldLock>> locks_held_on(const struct stat& file);

}  // namespace vesk_core::db
