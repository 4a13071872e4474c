#include <gtest/gtest.h>

#include "apps/Vesk/dictation/ModelDownloadProgress.hpp"

using namespace std::chrono_literals;
using vesk::ModelDownloadProgress;

namespace {

corvane::DownloadProgress bytes(std::int64_t written, std::int64_t total = 600'000'000, double rate = 5.2e6) {
  return {0.1, corvane::DownloadPhase::downloading(0, 4),
          corvane::FileTransfer{"Encoder.mlmodelc/weights/weight.bin", written, total, rate}};
}

}  // namespace

TEST(ModelDownloadProgress, NamesTheFileItsBytesOfTotalAndTheRate) {
  EXPECT_EQ(ModelDownloadProgress::describe(*bytes(120'500'000).transfer),
            "Encoder.mlmodelc/weights/weight.bin: 120.5 of 600.0 MB (5.2 MB/s)");
  EXPECT_EQ(ModelDownloadProgress::describe(*bytes(120'500'000, -1, 0).transfer, true), "weight.bin: 120.5 MB");
}

TEST(ModelDownloadProgress, LetsThroughADetailEveryQuarterSecondAndALogLineEveryFiveSeconds) {
  ModelDownloadProgress progress;
  const platform::system::MonotonicInstant start{};
  EXPECT_FALSE(progress.report({0.0, corvane::DownloadPhase::listing()}, start));  // no file in flight

  const auto first = progress.report(bytes(1'000'000), start);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->detail, "weight.bin: 1.0 of 600.0 MB (5.2 MB/s)");
  EXPECT_FALSE(first->logLine);
  EXPECT_FALSE(progress.report(bytes(2'000'000), start + 100ms));  // too soon for anything

  int details = 0;
  std::vector<std::string> lines;
  for (auto at = start + 250ms; at <= start + 11s; at += 250ms) {
    if (auto update = progress.report(bytes(3'000'000), at)) {
      ++details;
      if (update->logLine) lines.push_back(*update->logLine);
    }
  }
  EXPECT_EQ(details, 44);
  ASSERT_EQ(lines.size(), 2u);  // at 5 s and 10 s
  EXPECT_EQ(lines[0], "downloading Encoder.mlmodelc/weights/weight.bin: 3.0 of 600.0 MB (5.2 MB/s)");
}
