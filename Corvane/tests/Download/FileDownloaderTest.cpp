#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "Corvane/Shared/Download/FileDownloader.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/net/NetError.hpp"
#include "tests/support/Patience.hpp"

using namespace corvane;
using namespace corvane::downloadtest;
using Action = vesk::testing::LocalHub::Action;
using vesk::testing::countLinesStartingWith;
namespace fs = std::filesystem;

namespace {

const std::string repo = "Tindrel/files";

class FileDownloaderTest : public HubTest {
 protected:
  FileDownloader::Outcome ensure(const std::string& path, std::int64_t size,
                                 const DownloadConfig& config = DownloadConfig{}) {
    return FileDownloader::ensure({path, size}, repo, destination(path), std::nullopt, config, std::nullopt,
                                  [this](std::int64_t written, std::int64_t total) {
                                    progress.push_back({written, total});
                                  });
  }
  fs::path destination(const std::string& path) const { return temp / "cache" / path; }
  fs::path partial(const std::string& path) const { return destination(path).string() + ".partial"; }
  fs::path sidecar(const std::string& path) const { return destination(path).string() + ".partial.etag"; }
  std::vector<vesk::testing::LocalHub::RecordedRequest> fileRequests(const std::string& path) const {
    return hub.requestsFor("/resolve/main/" + path);
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

template <typename Call>
DownloadError downloadErrorOf(Call&& call) {
  try {
    call();
  } catch (const DownloadError& error) {
    return error;
  }
  ADD_FAILURE() << "no DownloadError";
  return DownloadError::invalidResponse();
}

}  // namespace

TEST_F(FileDownloaderTest, DownloadsIntoPlaceThroughAPartialFile) {
  const std::string content = payload(300'000);
  hub.addFile(repo, "dir/weights file.bin", content);
  EXPECT_EQ(ensure("dir/weights file.bin", content.size()), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("dir/weights file.bin")), content);
  EXPECT_FALSE(fs::exists(partial("dir/weights file.bin")));
  EXPECT_FALSE(fs::exists(sidecar("dir/weights file.bin")));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>(300'000, 300'000)));
  EXPECT_EQ(fileRequests("dir/weights file.bin").size(), 1u);  // sent encoded, recorded decoded

  // Present already: nothing is requested; an empty listed file needs no request either.
  hub.clearRequests();
  progress.clear();
  EXPECT_EQ(ensure("dir/weights file.bin", content.size()), FileDownloader::Outcome::alreadyPresent);
  EXPECT_EQ(ensure("empty/zero.json", 0), FileDownloader::Outcome::createdEmpty);
  EXPECT_TRUE(fs::is_regular_file(destination("empty/zero.json")));
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(progress.empty());
}

TEST_F(FileDownloaderTest, ResumesAfterACutWithRangeAndIfRange) {
  const std::string content = payload(200'000);
  hub.addFile(repo, "model.bin", content, "\"v1\"");
  hub.script(repo, "model.bin", {Action::cutAfter(70'000)});
  EXPECT_EQ(ensure("model.bin", content.size()), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("model.bin")), content);
  const auto requests = fileRequests("model.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Range"), "");
  EXPECT_EQ(requests[1].header("Range"), "bytes=70000-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Resuming model.bin from byte 70000 (attempt 2)"), 1);
  EXPECT_EQ(sleeps.size(), 1u);  // one retry after the cut connection
}

TEST_F(FileDownloaderTest, AChangedFileIsFetchedAgainFromByteZero) {
  // A partial file of an older version with its validator: the hub answers the
  // range request with the whole new file (200), which replaces the partial data.
  const std::string content = payload(50'000, 'k');
  hub.addFile(repo, "model.bin", content, "\"v2\"");
  writeFile(partial("model.bin"), payload(20'000, 'z'));
  writeFile(sidecar("model.bin"), "\"v1\"\n");
  EXPECT_EQ(ensure("model.bin", content.size()), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("model.bin")), content);
  const auto requests = fileRequests("model.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("If-Range"), "\"v1\"");
  EXPECT_LT(progress.front().first, 20'000 + 1);  // progress restarted from 0
}

TEST_F(FileDownloaderTest, ARangeAnswerFromTheWrongOffsetRestartsCleanly) {
  const std::string content = payload(40'000);
  hub.addFile(repo, "model.bin", content, "\"v1\"");
  writeFile(partial("model.bin"), content.substr(0, 10'000));
  writeFile(sidecar("model.bin"), "\"v1\"");
  hub.script(repo, "model.bin", {Action::wrongRangeStart()});
  EXPECT_EQ(ensure("model.bin", content.size()), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("model.bin")), content);
  const auto requests = fileRequests("model.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "");  // the second attempt starts from byte 0
}

TEST_F(FileDownloaderTest, PartialFilesWithoutValidatorOrBeyondTheFileStartOver) {
  const std::string content = payload(30'000);
  hub.addFile(repo, "a.bin", content);
  hub.addFile(repo, "b.bin", content, "\"v1\"");
  // No sidecar: the partial data cannot be trusted.
  writeFile(partial("a.bin"), "stale");
  EXPECT_EQ(ensure("a.bin", content.size()), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(fileRequests("a.bin").at(0).header("Range"), "");
  // The hub refuses a range beyond its file (416): partial and sidecar go, the next attempt starts again.
  hub.setListedSize(repo, "b.bin", 40'000);
  writeFile(partial("b.bin"), payload(35'000));
  writeFile(sidecar("b.bin"), "\"v1\"");
  const auto error = downloadErrorOf([&] { ensure("b.bin", 40'000); });
  EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);  // 30 000 bytes arrive where 40 000 were listed
  const auto requests = fileRequests("b.bin");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=35000-");
  EXPECT_EQ(requests[1].header("Range"), "");
  EXPECT_FALSE(fs::exists(partial("b.bin")));
  EXPECT_FALSE(fs::exists(destination("b.bin")));
}

TEST_F(FileDownloaderTest, AFinishedPartialFileIsValidatedWithoutARequest) {
  const std::string content = payload(5'000);
  hub.addFile(repo, "done.bin", content);
  writeFile(partial("done.bin"), content);
  writeFile(sidecar("done.bin"), "\"v1\"");
  EXPECT_EQ(ensure("done.bin", content.size()), FileDownloader::Outcome::downloaded);
  EXPECT_TRUE(fileRequests("done.bin").empty());
  EXPECT_FALSE(fs::exists(sidecar("done.bin")));
}

TEST_F(FileDownloaderTest, WeakTagsAreNeverValidators) {
  hub.addFile(repo, "weak.bin", payload(10'000), "W/\"weak\"");
  hub.setHeader(repo, "weak.bin", "Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
  hub.addFile(repo, "none.bin", payload(10'000), "");
  hub.script(repo, "weak.bin", {Action::cutAfter(4'000)});
  hub.script(repo, "none.bin", {Action::cutAfter(4'000)});
  ensure("weak.bin", 10'000);
  EXPECT_EQ(fileRequests("weak.bin").at(1).header("If-Range"), "Wed, 21 Oct 2015 07:28:00 GMT");
  ensure("none.bin", 10'000);
  EXPECT_EQ(fileRequests("none.bin").at(1).header("Range"), "");
}

TEST_F(FileDownloaderTest, RateLimitsWaitForTheServerAndErrorsAreKeptApart) {
  hub.addFile(repo, "limited.bin", payload(1'000));
  hub.script(repo, "limited.bin", {Action::statusCode(429, "7"), Action::statusCode(503)});
  EXPECT_EQ(ensure("limited.bin", 1'000), FileDownloader::Outcome::downloaded);
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], std::chrono::seconds(7));  // the server's delay beats the 1 s backoff
  EXPECT_EQ(sleeps[1], std::chrono::seconds(2));

  hub.addFile(repo, "gone.bin", "x");
  hub.script(repo, "gone.bin", {Action::statusCode(404)});
  auto error = downloadErrorOf([&] { ensure("gone.bin", 1); });
  EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
  // The hub's answer and the address asked, not a bare code.
  EXPECT_EQ(error.what(), "Failed to download gone.bin: The hub answered HTTP 404 (not found) for " + hub.baseURL() +
                              "/" + repo + "/resolve/main/gone.bin");
  EXPECT_EQ(fileRequests("gone.bin").size(), 1u);  // 404 is not retried
  EXPECT_FALSE(fs::exists(partial("gone.bin")));   // an error answer's body is written nowhere

  hub.addFile(repo, "page.bin", payload(100));
  hub.script(repo, "page.bin", {Action::htmlPage(), Action::htmlPage(), Action::htmlPage(), Action::htmlPage()});
  error = downloadErrorOf([&] { ensure("page.bin", 100); });
  EXPECT_EQ(error.what(), std::string("Downloaded artifact for page.bin is invalid (server returned Content-Type: "
                                      "text/html; charset=utf-8); refusing to cache it."));
  EXPECT_FALSE(fs::exists(partial("page.bin")));
  EXPECT_EQ(fileRequests("page.bin").size(), 4u);

  hub.addFile(repo, "short.bin", payload(100));
  error = downloadErrorOf([&] { ensure("short.bin", 150); });
  EXPECT_EQ(error.detail(), "size mismatch (expected 150 bytes, got 100)");
}

TEST_F(FileDownloaderTest, AStalledTransferIsCancelledAndResumed) {
  const std::string content = payload(64'000);
  hub.addFile(repo, "slow.bin", content, "\"v1\"");
  // The hub holds the first transfer after 16,000 bytes until the client gives up on it:
  // only the stall watchdog ends it, however slow the machine.
  hub.script(repo, "slow.bin", {Action::stallAfter(16'000)});
  // A window of seconds: the resumed transfer must not have to outrun it on a loaded machine.
  const DownloadConfig config{30, 1'000, 3, 4};
  EXPECT_EQ(ensure("slow.bin", content.size(), config), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("slow.bin")), content);
  EXPECT_TRUE(hub.waitForAbandonedStalls(1));
  EXPECT_EQ(
      countLinesStartingWith("DownloadUtils", "Download attempt 1 for slow.bin failed: Download of slow.bin stalled"),
      1);
  // The request after the watchdog's cancel asks for the bytes the partial file lacks: from
  // byte 16,000, or from wherever a loaded machine had got when the first window closed
  // (from the start, without a range, when nothing had arrived yet). A resumed transfer
  // that misses a window too resumes again.
  const auto lines = vesk::testing::logLines("DownloadUtils");
  const auto stalled = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Download of slow.bin stalled (<1000 bytes in ");
  });
  const auto resumed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Resuming slow.bin from byte ") && line.ends_with(" (attempt 2)");
  });
  ASSERT_NE(stalled, lines.end());
  const std::string range = fileRequests("slow.bin").at(1).header("Range");
  if (resumed == lines.end()) {
    EXPECT_EQ(range, "");
  } else {
    EXPECT_LT(stalled, resumed);
    const std::string from = resumed->substr(std::string("Resuming slow.bin from byte ").size());
    EXPECT_EQ(range, "bytes=" + from.substr(0, from.find(' ')) + "-");
  }
}

TEST_F(FileDownloaderTest, CancellingTheCallerStopsAtOnceAndKeepsThePartialFile) {
  hub.addFile(repo, "big.bin", payload(64'000), "\"v1\"");
  hub.script(repo, "big.bin", {Action::stallAfter(8'000)});
  platform::net::CancellationToken token;
  auto call = std::async(std::launch::async, [&] {
    platform::net::CancellationScope scope(token);
    ensure("big.bin", 64'000);
  });
  while (FileDownloader::fileSize(partial("big.bin")) < 8'000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  token.cancel();
  // The hub holds the transfer: only the cancel ends the call, and it closes the connection.
  ASSERT_EQ(call.wait_for(vesk::testing::patience), std::future_status::ready);
  EXPECT_TRUE(hub.waitForAbandonedStalls(1));
  try {
    call.get();
    FAIL();
  } catch (...) {
    EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
  }
  EXPECT_EQ(FileDownloader::fileSize(partial("big.bin")), 8'000);
  EXPECT_EQ(readFile(sidecar("big.bin")), "\"v1\"");
}

TEST_F(FileDownloaderTest, AnUnknownListedSizeIsCheckedAgainstTheAnnouncedLength) {
  // The hub lists no size; the first transfer is cut and the resumed range
  // announces the full length, which the finished file must have.
  const std::string content = payload(20'000);
  hub.addFile(repo, "unsized.bin", content, "\"v1\"");
  hub.script(repo, "unsized.bin", {Action::cutAfter(5'000)});
  EXPECT_EQ(ensure("unsized.bin", -1), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("unsized.bin")), content);
}

TEST_F(FileDownloaderTest, OfflineModeBlocksEveryAttempt) {
  hub.addFile(repo, "a.bin", "data");
  HFClient::setOfflineMode(true);
  EXPECT_STREQ(downloadErrorOf([&] { ensure("a.bin", 4); }).what(), "Corvane offline mode: download(a.bin) blocked");
  EXPECT_STREQ(downloadErrorOf([&] {
                 FileDownloader::fetchData(*platform::net::URL::parse(hub.baseURL() + "/x"), "vocab", 4, 1);
               }).what(),
               "Corvane offline mode: fetchFile(vocab) blocked");
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FileDownloaderTest, FetchDataChecksWhatArrives) {
  hub.addFile(repo, "vocab.json", "{\"a\":1}");
  hub.addFile(repo, "empty.json", "");
  const auto url = [&](const std::string& path) { return ModelRegistry::resolveModel(repo, path); };
  EXPECT_EQ(FileDownloader::fetchData(url("vocab.json"), "vocab", 4, 1), "{\"a\":1}");
  EXPECT_EQ(downloadErrorOf([&] { FileDownloader::fetchData(url("empty.json"), "empty", 1, 1); }).detail(),
            "empty file");
  hub.script(repo, "vocab.json", {Action::statusCode(503, "2")});
  EXPECT_EQ(FileDownloader::fetchData(url("vocab.json"), "vocab", 2, 1), "{\"a\":1}");
  EXPECT_EQ(sleeps.back(), std::chrono::seconds(2));
}
