/*
 * Checks how byte counts become progress reports and how single assets reach their destination.
 * The progress tests feed callbacks by hand and compare the recorded reports: one file after
 * another, several files at once, and a stream of fractions read by a consumer. The asset tests
 * run the downloader against the hub of the test fixture and look at the file on disk, the log
 * lines and the requests the hub received. The log and the temporary directory setting belong to
 * the process, so tests that depend on them clear or restore them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Corvane/Shared/Download/AssetDownloader.hpp"
#include "Corvane/Shared/Download/DownloadProgressReporting.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"

using namespace corvane;
using namespace corvane::downloadtest;
using vesk::testing::logLines;
namespace fs = std::filesystem;

namespace {

// Collects reports in order of arrival. The handler captures this object by pointer, so the
// recorder has to outlive each reporter and callback made from it and must not be moved meanwhile.
struct Recorder {
  std::vector<DownloadProgress> reports;
  ProgressHandler handler() {
    return [this](const DownloadProgress& progress) { reports.push_back(progress); };
  }
};

}  // namespace

TEST(DownloadProgress, SequentialReportsFollowTheBytesOfEachFile) {
  Recorder recorder;
  // The second value is the share of overall progress that the download may fill: 500 of 1000
  // bytes is one half, times 0.5 gives 0.25.
  const ProgressReporter reporter{recorder.handler(), 0.5};
  auto callback = *reporter.liveBytesCallback(0, 1000, 0, 2);
  callback(500, -1);
  // More bytes than the listed total are clamped to it, so the fraction stops at 0.5 and does not
  // reach 1.0.
  callback(2000, -1);
  ASSERT_EQ(recorder.reports.size(), 2u);
  EXPECT_EQ(recorder.reports[0].fractionCompleted, 0.25);
  EXPECT_EQ(recorder.reports[0].phase, DownloadPhase::downloading(0, 2));
  EXPECT_EQ(recorder.reports[1].fractionCompleted, 0.5);
  // Each report names the file in flight with its bytes.
  ASSERT_TRUE(recorder.reports[0].transfer);
  EXPECT_EQ(recorder.reports[0].transfer->bytesWritten, 500);
  Recorder named;
  // 100 bytes of an earlier file are already done when this one starts, so 600 bytes here make 700
  // of 1000 for the whole download. The 900 passed to the callback is the size of this file alone.
  auto encoder = *ProgressReporter{named.handler(), 0.5}.liveBytesCallback(100, 1000, 1, 2, "encoder/weight.bin");
  encoder(100, 900);
  encoder(600, 900);
  const FileTransfer last = *named.reports.back().transfer;
  EXPECT_EQ(last.path, "encoder/weight.bin");
  EXPECT_EQ(last.bytesWritten, 600);
  EXPECT_EQ(last.totalBytes, 900);
  // And the whole download's bytes: the earlier file's and this one's, of the listed total.
  EXPECT_EQ(last.downloadBytesWritten, 700);
  EXPECT_EQ(last.downloadTotalBytes, 1000);
  (*reporter.liveBytesCallback(0, 0, 0, 2))(10, -1);  // no total: nothing to report
  EXPECT_EQ(recorder.reports.size(), 2u);
  // Without a handler no callback is made at all, which spares the caller the counting.
  EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 1000, 0, 2));
}

TEST(DownloadProgress, ConcurrentReportsMergeFilesAndNeverGoBack) {
  Recorder recorder;
  ConcurrentProgress progress(ProgressReporter{recorder.handler(), 1.0}, 1000, 3);
  auto first = *progress.liveBytesCallback(0);
  auto second = *progress.liveBytesCallback(1);
  // Each file keeps its own latest count and the fraction comes from their sum: 300 + 200 of 1000
  // bytes gives 0.5.
  first(300, -1);
  second(200, -1);
  EXPECT_EQ(recorder.reports.back().fractionCompleted, 0.5);
  EXPECT_EQ(recorder.reports.back().transfer->bytesWritten, 200);          // the file that reported
  EXPECT_EQ(recorder.reports.back().transfer->downloadBytesWritten, 500);  // with the one in flight beside it
  EXPECT_EQ(recorder.reports.back().transfer->downloadTotalBytes, 1000);
  EXPECT_EQ(recorder.reports.back().phase, DownloadPhase::downloading(0, 3));
  // Returns the number of files finished so far. The 300 bytes were already counted live, so
  // finishing moves the file count to 1 but leaves the fraction at 0.5.
  EXPECT_EQ(progress.fileFinished(0, 300), 1);
  EXPECT_EQ(recorder.reports.back().fractionCompleted, 0.5);
  EXPECT_EQ(recorder.reports.back().phase, DownloadPhase::downloading(1, 3));
  // The restart lowers the sum to 300 bytes, or 0.3, yet the reported fraction has to stay at the
  // 0.5 reached before.
  second(0, -1);  // a restarted transfer
  EXPECT_EQ(recorder.reports.back().fractionCompleted, 0.5);

  Recorder byFiles;
  // With a total of 0 bytes there is nothing to divide by, so live bytes are not reported and
  // progress counts finished files instead: one of four gives 0.25.
  ConcurrentProgress unsized(ProgressReporter{byFiles.handler(), 1.0}, 0, 4);
  (*unsized.liveBytesCallback(0))(100, -1);
  EXPECT_TRUE(byFiles.reports.empty());
  for (int i = 0; i < 4; ++i) unsized.fileFinished(i, -1);
  std::vector<double> fractions;
  for (const auto& report : byFiles.reports) fractions.push_back(report.fractionCompleted);
  EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
}

TEST(DownloadProgress, EmitterPublishesOneSessionAtATime) {
  ProgressEmitter emitter;
  emitter.report(0.3);  // no session yet
  auto stream = emitter.ensureSession();
  EXPECT_EQ(emitter.ensureSession(), stream);
  emitter.report(1.7);
  emitter.report(-0.2);
  emitter.finishSession();
  emitter.report(0.4);  // after the close
  std::vector<double> values;
  while (auto value = stream->next()) values.push_back(*value);
  // The 0.3 and the 0.4 fell outside the session and are dropped. Opening publishes 0.0, then 1.7
  // is clamped to 1.0 and -0.2 to 0.0, and finishing publishes the last 1.0. Unlike the concurrent
  // counter, the emitter lets a value fall.
  EXPECT_EQ(values, (std::vector<double>{0.0, 1.0, 0.0, 1.0}));

  emitter.finishSession();  // nothing open: nothing happens
  auto failing = emitter.ensureSession();
  EXPECT_NE(failing, stream);
  // The session fails on another thread to show that the error crosses over to the reader. Values
  // queued earlier come out first, so 0.0 is read before the exception is thrown.
  std::thread fail([&] { emitter.failSession(std::make_exception_ptr(std::runtime_error("stopped"))); });
  fail.join();
  EXPECT_EQ(failing->next(), 0.0);
  EXPECT_THROW(failing->next(), std::runtime_error);
  emitter.failSession(nullptr);  // idle already: stays idle
  EXPECT_EQ(emitter.ensureSession()->next(), 0.0);
}

// Builds descriptors that share one destination, lexicon.txt, whatever remote path is asked for. A
// test can therefore tell from that single file whether a download replaced it or left it alone.
class AssetDownloaderTest : public HubTest {
 protected:
  AssetDownloader::Descriptor descriptor(const std::string& path, bool skipIfExists,
                                         AssetDownloader::TransferMode mode) {
    return {"lexicon", *platform::net::URL::parse(hub.baseURL() + "/Tindrel/assets/resolve/main/" + path),
            temp / "assets" / "lexicon.txt", skipIfExists, std::move(mode)};
  }
  AppLogger logger{"AssetTest"};
  platform::net::HttpSession session;
};

TEST_F(AssetDownloaderTest, FetchesIntoPlaceInBothModes) {
  hub.addFile("Tindrel/assets", "lexicon.txt", "hello world");
  const auto data =
      descriptor("lexicon.txt", true, AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
  EXPECT_EQ(AssetDownloader::ensure(data, session, logger), temp / "assets/lexicon.txt");
  EXPECT_EQ(readFile(temp / "assets/lexicon.txt"), "hello world");
  EXPECT_EQ(logLines("AssetTest"),
            (std::vector<std::string>{"Downloading lexicon\u2026",
                                      "Cached lexicon to " + (temp / "assets/lexicon.txt").string()}));
  // Present and skippable: no request, no log line.
  hub.clearRequests();
  platform::system::SystemLog::clearRecords();
  AssetDownloader::ensure(data, session, logger);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logLines("AssetTest").empty());

  // The content on the hub changes while the old file is still in place. With skipIfExists off,
  // the downloader must fetch again and overwrite it.
  hub.addFile("Tindrel/assets", "lexicon.txt", "new words");
  const auto file =
      descriptor("lexicon.txt", false, AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover()));
  AssetDownloader::ensure(file, session, logger);
  EXPECT_EQ(readFile(temp / "assets/lexicon.txt"), "new words");
}

TEST_F(AssetDownloaderTest, FailuresWriteNothingAndLeaveNoTemporaryFiles) {
  // A temporary directory of this test alone, so that nothing else writes there.
  const fs::path privateTemp = temp / "tmp";
  fs::create_directories(privateTemp);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string oldTemp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", privateTemp.c_str(), 1);
  // The checks below mean something just when temporary files really go to this directory, so the
  // test stops here if the library ignores the variable.
  ASSERT_EQ(fs::temp_directory_path(), privateTemp);
  for (bool fileMode : {false, true}) {
    const auto mode = fileMode ? AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover())
                               : AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter());
    try {
      AssetDownloader::ensure(descriptor("missing.txt", false, mode), session, logger);
      FAIL();
    } catch (const AssetDownloader::Error& error) {
      EXPECT_EQ(error.statusCode(), 404);
      EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading lexicon");
    }
  }
  hub.addFile("Tindrel/assets", "ok.txt", "fine");
  // Here the transfer succeeds and the last step fails. The mover's own exception has to reach the
  // caller, and the downloaded temporary file must be gone afterwards.
  const auto failingMover = AssetDownloader::TransferMode::file(
      [](const fs::path&, const fs::path&) { throw std::runtime_error("disk full"); });
  EXPECT_THROW(AssetDownloader::ensure(descriptor("ok.txt", false, failingMover), session, logger), std::runtime_error);
  EXPECT_FALSE(fs::exists(temp / "assets/lexicon.txt"));
  EXPECT_TRUE(fs::is_empty(privateTemp));
  oldTemp.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", oldTemp.c_str(), 1);

  // An empty body is a valid asset.
  hub.addFile("Tindrel/assets", "empty.txt", "");
  EXPECT_EQ(
      AssetDownloader::fetchData(*platform::net::URL::parse(hub.baseURL() + "/Tindrel/assets/resolve/main/empty.txt"),
                                 "empty", session, logger),
      "");
}

TEST_F(AssetDownloaderTest, OfflineModeBlocksAssetsToo) {
  hub.addFile("Tindrel/assets", "lexicon.txt", "hello");
  // The hub does hold the file, so the errors below come from offline mode and not from a missing
  // asset. The empty request list shows that the block acts before the network is used.
  HFClient::setOfflineMode(true);
  const auto data =
      descriptor("lexicon.txt", false, AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
  EXPECT_THROW(AssetDownloader::ensure(data, session, logger), DownloadError);
  EXPECT_THROW(AssetDownloader::fetchData(data.remoteURL, "lexicon", session, logger), DownloadError);
  EXPECT_TRUE(hub.requests().empty());
}
