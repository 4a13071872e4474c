#include <gtest/gtest.h>

#include "apps/Vesk/dictation/ModelDownloadProgress.hpp"

using namespace std::chrono_literals;
using vesk::ModelDownloadProgress;

namespace {

// A report from the file in flight, 6.9 MB into its 50 MB, with `done` of the whole
// download's `total`.
corvane::DownloadProgress bytes(std::int64_t done, std::int64_t total = 640'000'000) {
  corvane::FileTransfer transfer{"Encoder.mlmodelc/weights/model.onnx", 6'900'000, 50'000'000};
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
       "Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB"},
      {"seconds left", 80'000'000, "Parakeet TDT v3: 20 of 80 MB", 70'000'000, "Parakeet TDT v3: 70 of 80 MB, 2 s left",
       "downloading Parakeet TDT v3: 70.0 of 80.0 MB at 5.0 MB/s, about 2 s left; now "
       "Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB"},
      {"hours left, in gigabytes", 20'000'000'000, "Parakeet TDT v3: 0.02 of 20.00 GB", 70'000'000,
       "Parakeet TDT v3: 0.07 of 20.00 GB, 1 h 07 min left",
       "downloading Parakeet TDT v3: 0.070 of 20.000 GB at 5.0 MB/s, about 1 h 07 min left; now "
       "Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB"},
      {"a stalled download promises nothing", 640'000'000, "Parakeet TDT v3: 20 of 640 MB", 20'000'000,
       "Parakeet TDT v3: 20 of 640 MB",
       "downloading Parakeet TDT v3: 20.0 of 640.0 MB; now Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB"},
      {"no listed total", -1, "Parakeet TDT v3: 20 MB", 70'000'000, "Parakeet TDT v3: 70 MB",
       "downloading Parakeet TDT v3: 70.0 MB at 5.0 MB/s; now Encoder.mlmodelc/weights/model.onnx: 6.9 of 50.0 MB"},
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

// The transfer that ended after a minute without data is asked for again, and a hub
// that cannot resume sends the bytes it had sent before, then nothing (the stalled
// hub of a mirror served by a plain web server): with its size told or not, nothing
// new came, and the status line and the log keep saying so, the silence counted on.
// Bytes beyond those of the report before end the wait; the rate and the time left
// are then measured from there, never over the silence.
TEST(ModelDownloadProgress, AFileAskedForAgainThatBringsNothingNewKeepsWaiting) {
  // A report of the file in flight, of a download listed at 40 kB.
  const auto sent = [](std::int64_t done, std::int64_t fileSize) {
    corvane::FileTransfer transfer{"Decoder.mlmodelc/model.onnx", done - 20'000, fileSize};
    transfer.downloadBytesWritten = done;
    transfer.downloadTotalBytes = 40'000;
    return corvane::DownloadProgress{0.5, corvane::DownloadPhase::downloading(2, 4), transfer};
  };
  for (const std::int64_t fileSize : {std::int64_t{-1}, std::int64_t{16'000}}) {
    SCOPED_TRACE(fileSize);
    ModelDownloadProgress progress("Parakeet TDT v3");
    const platform::system::MonotonicInstant start{};
    ASSERT_TRUE(progress.report(sent(20'000, fileSize), start));
    ASSERT_TRUE(progress.report(sent(28'000, fileSize), start + 3s));
    for (auto at = start + 8s; at <= start + 63s; at += 1s) progress.waiting(at);

    EXPECT_FALSE(progress.report(sent(28'000, fileSize), start + 64s));  // the same 8 kB again
    const auto still = progress.waiting(start + 66s);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->detail, "waiting for the hub: no data for 63 s");
    const auto logged = progress.waiting(start + 73s);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->logLine, "downloading Parakeet TDT v3: waiting for the hub: no data for 70 s");
    // Sent from the start once more, in two pieces: the second brings bytes.
    EXPECT_FALSE(progress.report(sent(24'000, fileSize), start + 74s));
    const auto moving = progress.report(sent(28'600, fileSize), start + 75s);
    ASSERT_TRUE(moving);
    EXPECT_EQ(moving->detail, "Parakeet TDT v3: 29 of 40 kB");  // no time left from a rate over the silence
    EXPECT_EQ(moving->logLine, "downloading Parakeet TDT v3: 28.6 of 40.0 kB; now Decoder.mlmodelc/model.onnx: " +
                                   std::string(fileSize < 0 ? "8.6 kB" : "8.6 of 16.0 kB"));
    EXPECT_FALSE(progress.waiting(start + 76s));
    const auto measured = progress.report(sent(32'600, fileSize), start + 77s);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->detail, "Parakeet TDT v3: 33 of 40 kB, 4 s left");  // 2 kB/s since the wait
  }
}
