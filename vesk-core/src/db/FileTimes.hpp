#pragma once
// A file's times as one number, for comparing two looks at a file.
#include <cstdint>
#include <ctime>

namespace vesk_core::db {

inline int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace vesk_core::db
