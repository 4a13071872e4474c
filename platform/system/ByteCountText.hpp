#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform::system {

// Every size the programs print, in one convention: decimal units, as downloads are
// told ("640 MB"): a kB is 1,000 bytes, an MB 1,000,000, a GB 1,000,000,000 and a TB
// 1,000,000,000,000. Below a kB, the count of bytes.

// "1 byte", "512 bytes", "100 MB", "95.4 MB", "1.05 MB", "4.29 GB". A size that is a
// whole number of its unit reads whole; any other never does: it shows two decimals
// below 10 of its unit, one above.
std::string byteCountText(std::uint64_t bytes);

// A size beside the limit it passes (or fails to reach): both as byteCountText when
// they read apart, both in bytes when the rounded figures would hide which is larger
// ("16777217 bytes" beside "16777216 bytes", never "16.8 MB" beside "16.8 MB").
struct ByteCountTexts {
  std::string size;
  std::string limit;
};
ByteCountTexts byteCountTexts(std::uint64_t size, std::uint64_t limit);

// How finely a share of a whole is told: `brief` in whole units (two decimals of a
// GB or more), for a line kept short; `precise` with one decimal more, for the log.
enum class ByteDetail { brief, precise };

// Part of a whole, both in the whole's unit: "120 of 640 MB", "1.25 of 2.40 GB",
// "12 of 40 kB", "300 of 900 bytes"; the part alone in its own unit ("120 MB")
// without a whole.
std::string byteShareText(std::uint64_t part, std::optional<std::uint64_t> whole, ByteDetail detail);

// A rate, one decimal in its unit: "5.0 MB/s", "820.3 kB/s", "512 bytes/s".
std::string byteRateText(double bytesPerSecond);

}  // namespace platform::system
