#include <gtest/gtest.h>

#include "platform/system/RegularFile.hpp"

// A size beside a limit must show which is larger: one that is not a whole number of
// MB never reads as one.
TEST(ByteCountText, ASizeNeverRoundsToAWholeNumberOfMegabytes) {
  const std::uint64_t mb = 1 << 20;
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, "1 byte"},
      {512, "512 bytes"},
      {16 * mb, "16 MB"},
      {300 * mb + mb / 5, "300.2 MB"},
      {64 * mb + 78, "67108942 bytes"},
      {64 * mb - 1, "67108863 bytes"},
      {mb + mb / 2, "1.5 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(platform::system::byteCountText(bytes), text) << bytes;
}
