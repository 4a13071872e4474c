#include <gtest/gtest.h>

#include "apps/Vesk/dictation/ModelDownloadProgress.hpp"

using namespace std::chrono_literals;
using vesk::ModelDownloadProgress;

namespace {

// A report from the file in flight, 6.9 MB into its 50 MB, with `done` of the whole
// download's `total`.
corvane::DownloadProgress bytes(std::int64_t done, std::int64_t total = 640'000'000) {
  corvane::FileTransfer transfer{"Encoder.mlmodelc/weights/model.onnx", 6'900'000, 50'000'000, 2e5};
  transfer.downloadBytesWritten = done;
  transfer.downloadTotalBytes = total;
  return {0.1, corvane::DownloadPhase::downloading(0, 4), transfer};
}

}  // namespace

TEST(ModelDownloadProgress, NamesTheModelItsShareOfTheWholeDownloadAndTheTimeLeft) {
  struct Case {
    const char* name;
    std::int64_t total;
    std::string firstDetail;  // at 20 MB
    std::int64_t doneAfterTenSeconds;
    std::string detail;
    std::string logLine;
  };
  const Case cases[] = {
      {"minutes left", 640'000'000, "Parakeet TDT v3: 20 of 640 MB", 70'000'000,
       "Parakeet TDT v3: 70 of 640 MB, 2 min left",
       "downloading Parakeet TDT v3: 70.0 of 640.0 MB at 5.0 MB/s, about 2 min left; now "
       "Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB at 0.2 MB/s"},
      {"seconds left", 80'000'000, "Parakeet TDT v3: 20 of 80 MB", 70'000'000, "Parakeet TDT v3: 70 of 80 MB, 2 s left",
       "downloading Parakeet TDT v3: 70.0 of 80.0 MB at 5.0 MB/s, about 2 s left; now "
       "Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB at 0.2 MB/s"},
      {"hours left, in gigabytes", 20'000'000'000, "Parakeet TDT v3: 0.02 of 20.00 GB", 70'000'000,
       "Parakeet TDT v3: 0.07 of 20.00 GB, 1 h 07 min left",
       "downloading Parakeet TDT v3: 70.0 of 20000.0 MB at 5.0 MB/s, about 1 h 07 min left; now "
       "Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB at 0.2 MB/s"},
      {"a stalled download promises nothing", 640'000'000, "Parakeet TDT v3: 20 of 640 MB", 20'000'000,
       "Parakeet TDT v3: 20 of 640 MB",
       "downloading Parakeet TDT v3: 20.0 of 640.0 MB; now Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB at "
       "0.2 MB/s"},
      {"no listed total", -1, "Parakeet TDT v3: 20 MB", 70'000'000, "Parakeet TDT v3: 70 MB",
       "downloading Parakeet TDT v3: 70.0 MB at 5.0 MB/s; now Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB at "
       "0.2 MB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDownloadProgress progress("Parakeet TDT v3");
    const platform::system::MonotonicInstant start{};
    const auto first = progress.report(bytes(20'000'000, c.total), start);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->logLine);
    EXPECT_EQ(first->detail, c.firstDetail);  // too early for a rate: no time left yet
    const auto later = progress.report(bytes(c.doneAfterTenSeconds, c.total), start + 10s);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->detail, c.detail);
    EXPECT_EQ(later->logLine, c.logLine);
  }
}

TEST(ModelDownloadProgress, LetsThroughADetailEveryQuarterSecondAndALogLineEveryFiveSeconds) {
  ModelDownloadProgress progress("Parakeet TDT v3");
  const platform::system::MonotonicInstant start{};
  EXPECT_FALSE(progress.report({0.0, corvane::DownloadPhase::listing()}, start));  // no file in flight
  ASSERT_TRUE(progress.report(bytes(1'000'000), start));
  EXPECT_FALSE(progress.report(bytes(2'000'000), start + 100ms));  // too soon for anything

  int details = 0, lines = 0;
  for (auto at = start + 250ms; at <= start + 11s; at += 250ms) {
    if (auto update = progress.report(bytes(3'000'000), at)) {
      ++details;
      if (update->logLine) ++lines;
    }
  }
  EXPECT_EQ(details, 44);
  EXPECT_EQ(lines, 2);  // at 5 s and 10 s
}

TEST(ModelDownloadProgress, SaysSoWhileTheHubSendsNothing) {
  ModelDownloadProgress progress("Parakeet TDT v3");
  const platform::system::MonotonicInstant start{};
  EXPECT_FALSE(progress.waiting(start));  // nothing asked yet
  EXPECT_FALSE(progress.report({0.0, corvane::DownloadPhase::listing()}, start));
  EXPECT_FALSE(progress.waiting(start + 4s));
  std::vector<std::string> details, lines;
  for (auto at = start + 5s; at <= start + 21s; at += 500ms) {
    if (auto update = progress.waiting(at)) {
      details.push_back(update->detail);
      if (update->logLine) lines.push_back(*update->logLine);
    }
  }
  ASSERT_EQ(details.size(), 17u);  // once a second, from 5 s on
  EXPECT_EQ(details.front(), "waiting for the hub: no data for 5 s");
  EXPECT_EQ(details.back(), "waiting for the hub: no data for 21 s");
  EXPECT_EQ(lines, (std::vector<std::string>{"downloading Parakeet TDT v3: waiting for the hub: no data for 10 s",
                                             "downloading Parakeet TDT v3: waiting for the hub: no data for 20 s"}));

  // Bytes arrive: the line says how far the download is again, and the silence counts anew.
  const auto moving = progress.report(bytes(20'000'000), start + 22s);
  ASSERT_TRUE(moving);
  EXPECT_EQ(moving->detail, "Parakeet TDT v3: 20 of 640 MB");
  EXPECT_FALSE(progress.waiting(start + 26s));
  ASSERT_TRUE(progress.waiting(start + 27s));
  // The file ends and the next is asked for: the report without bytes takes the waiting text away.
  const auto next = progress.report({0.1, corvane::DownloadPhase::downloading(1, 4)}, start + 28s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->detail, "Parakeet TDT v3: 20 of 640 MB");

  // Loading the downloaded models takes its time without the hub.
  EXPECT_FALSE(progress.report({0.5, corvane::DownloadPhase::compiling("Encoder.mlmodelc")}, start + 29s));
  EXPECT_FALSE(progress.waiting(start + 60s));
}

// The transfer that ended after a minute without data is asked for again: while its
// size is not told and it has brought back no more than had come before, the hub has
// sent nothing new and the text keeps saying so, with the silence counted on. Bytes
// beyond those end the wait.
TEST(ModelDownloadProgress, AFileAskedForAgainThatBringsNothingNewKeepsWaiting) {
  ModelDownloadProgress progress("Parakeet TDT v3");
  const platform::system::MonotonicInstant start{};
  // A report of a file whose size the hub has not told, of a download listed at 40 kB.
  const auto untold = [](std::int64_t fileBytes, std::int64_t done) {
    corvane::FileTransfer transfer{"Encoder.mlmodelc/weights/model.onnx", fileBytes, -1, 100};
    transfer.downloadBytesWritten = done;
    transfer.downloadTotalBytes = 40'000;
    return corvane::DownloadProgress{0.5, corvane::DownloadPhase::downloading(0, 4), transfer};
  };
  ASSERT_TRUE(progress.report(untold(20'000, 20'000), start));
  ASSERT_TRUE(progress.report(untold(30'000, 30'000), start + 3s));
  for (auto at = start + 8s; at <= start + 63s; at += 1s) progress.waiting(at);

  EXPECT_FALSE(progress.report(untold(0, 0), start + 64s));  // nothing kept: asked again from the start
  EXPECT_FALSE(progress.report(untold(12'000, 12'000), start + 65s));
  EXPECT_FALSE(progress.report(untold(30'000, 30'000), start + 66s));
  const auto still = progress.waiting(start + 66s);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->detail, "waiting for the hub: no data for 63 s");
  const auto logged = progress.waiting(start + 73s);
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->logLine, "downloading Parakeet TDT v3: waiting for the hub: no data for 70 s");

  const auto moving = progress.report(untold(31'000, 31'000), start + 74s);
  ASSERT_TRUE(moving);
  EXPECT_EQ(moving->detail.rfind("Parakeet TDT v3: 0 of 0 MB", 0), 0u) << moving->detail;
  EXPECT_FALSE(progress.waiting(start + 75s));
}
