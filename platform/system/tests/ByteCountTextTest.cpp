#include <gtest/gtest.h>

#include <fstream>

#include "platform/system/ByteCountText.hpp"
#include "platform/system/RegularFile.hpp"
#include "tests/support/TempDir.hpp"

using platform::system::ByteDetail;

// Decimal units throughout, named as they are: 100,000,000 bytes are 100 MB, not
// "95.4 MB"; a size that is no whole number of its unit never reads as one.
TEST(ByteCountText, TellsEverySizeInDecimalUnits) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1'000, "1 kB"},
      {4'096, "4.10 kB"},
      {999'999, "1.00 MB"},  // rounds up into the next unit, never "1000.0 kB"
      {1'000'000, "1 MB"},
      {1u << 20, "1.05 MB"},
      {16'000'001, "16.0 MB"},
      {95'367'431, "95.4 MB"},
      {100'000'000, "100 MB"},
      {300'200'000, "300.2 MB"},
      {2ull << 30, "2.15 GB"},
      {4'294'967'147, "4.29 GB"},
      {640'000'000'000'000, "640 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(platform::system::byteCountText(bytes), text) << bytes;
}

// A size beside a limit shows which is larger, in one unit for both.
TEST(ByteCountText, ASizeBesideItsLimitReadsApartFromIt) {
  struct Case {
    std::uint64_t size, limit;
    std::string sizeText, limitText;
  };
  const Case cases[] = {
      {4'294'967'147, 16u << 20, "4.29 GB", "16.8 MB"},
      {(16u << 20) + 1, 16u << 20, "16777217 bytes", "16777216 bytes"},
      {16'000'001, 16'000'000, "16000001 bytes", "16000000 bytes"},  // not "16.0 MB" beside "16 MB"
      {16'100'000, 16'000'000, "16.1 MB", "16 MB"},
      {1'001, 1'000, "1001 bytes", "1000 bytes"},
      {1'000, 1'000, "1 kB", "1 kB"},  // as large as the limit: nothing to tell apart
  };
  for (const auto& c : cases) {
    const auto [size, limit] = platform::system::byteCountTexts(c.size, c.limit);
    EXPECT_EQ(size, c.sizeText) << c.size;
    EXPECT_EQ(limit, c.limitText) << c.limit;
  }

  // As a reader refuses a file: the limit in the same convention as the size.
  vesk::testing::TempDir dir;
  const auto path = dir.path() / "big.json";
  std::ofstream(path).close();
  std::filesystem::resize_file(path, (1u << 20) + 1);
  const auto read = platform::system::readRegularFile(path, 1u << 20);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().reason, "holds 1048577 bytes, more than the 1048576 bytes allowed");
}

TEST(ByteCountText, TellsAShareInTheWholesUnitAndARate) {
  using platform::system::byteShareText;
  EXPECT_EQ(byteShareText(120'000'000, 640'000'000, ByteDetail::brief), "120 of 640 MB");
  EXPECT_EQ(byteShareText(120'300'000, 640'000'000, ByteDetail::precise), "120.3 of 640.0 MB");
  EXPECT_EQ(byteShareText(70'000'000, 20'000'000'000, ByteDetail::brief), "0.07 of 20.00 GB");
  EXPECT_EQ(byteShareText(70'000'000, 20'000'000'000, ByteDetail::precise), "0.070 of 20.000 GB");
  EXPECT_EQ(byteShareText(12'345, 40'000, ByteDetail::precise), "12.3 of 40.0 kB");
  EXPECT_EQ(byteShareText(300, 900, ByteDetail::precise), "300 of 900 bytes");
  EXPECT_EQ(byteShareText(70'000'000, std::nullopt, ByteDetail::brief), "70 MB");
  EXPECT_EQ(byteShareText(1, std::nullopt, ByteDetail::precise), "1 byte");

  using platform::system::byteRateText;
  EXPECT_EQ(byteRateText(5e6), "5.0 MB/s");
  EXPECT_EQ(byteRateText(820'340), "820.3 kB/s");
  EXPECT_EQ(byteRateText(999'990), "1.0 MB/s");
  EXPECT_EQ(byteRateText(512), "512 bytes/s");
}
