#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/RegularFile.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Line = std::pair<std::string, std::uint64_t>;

std::vector<Line> linesOf(const platform::system::RegularFile& file, std::size_t maxLineBytes,
                          std::span<const std::string_view> holding) {
  std::vector<Line> lines;
  const auto failure = platform::system::forEachLine(
      file, maxLineBytes, [&](std::string_view text, std::uint64_t length) { lines.emplace_back(text, length); }, 0,
      holding);
  EXPECT_EQ(failure, std::nullopt);
  return lines;
}

}  // namespace

// Seeded files of lines from none to twice a read long, some longer than a line may be, the
// texts looked for put anywhere in them (across the reads' ends too), the last line with or
// without its line feed: the lines handed over are those all lines are, filtered by the texts,
// and every longer one by its length.
TEST(RegularFileLines, ThoseHoldingATextAreTheLinesThatHoldItWhereverTheReadsCutThem) {
  const std::vector<std::string_view> holding = {"needle", "a much longer text looked for"};
  constexpr std::size_t maxLineBytes = 100'000;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::string content;
    for (int line = 0; line < 40; ++line) {
      std::string text(below(5) == 0 ? below(150'000) : below(200), 'x');
      for (std::size_t put = below(3); put > 0 && !text.empty(); --put) {
        const auto what = holding[below(holding.size())];
        text.replace(below(text.size()), 0, what);
      }
      content += text;
      if (line < 39 || below(2) == 0) content += '\n';
    }
    vesk::testing::TempDir dir;
    vesk::testing::writeTextFile(dir / "lines", content);
    const auto file = platform::system::RegularFile::open(dir / "lines");
    ASSERT_TRUE(file);
    std::vector<Line> expected;
    for (auto& [text, length] : linesOf(*file, maxLineBytes, {})) {
      const bool holds = std::ranges::any_of(holding, [&](auto part) { return text.find(part) != text.npos; });
      if (length > maxLineBytes || holds) expected.emplace_back(std::move(text), length);
    }
    EXPECT_EQ(linesOf(*file, maxLineBytes, holding), expected);
  }
}
