/*
 * Checks how ModelHub loads models from a cache folder and what it does when a load fails: purge
 * and fetch again, keep the cache and rethrow, or log how cached sizes compare with published
 * ones. The fixture can write the same small model to the hub, to the cache or to both, so a test
 * decides whether the copy on disk or the copy at the source is good. Outcomes are read from the
 * thrown error, the files left on disk, the requests the hub recorded and the log. Many checks are
 * exact counts, so an added request or log line can fail a test whose load still succeeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "platform/net/Cancellation.hpp"

using namespace corvane;
using namespace corvane::downloadtest;
using vesk::testing::countLinesStartingWith;
using vesk::testing::logLines;
namespace fs = std::filesystem;

namespace {

class LoadWithRecoveryTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    model = tinyModelFiles(temp);
  }
  // Puts the tiny model on the hub (and, when asked, into the cache) under `bundle`.
  void publish(const std::string& bundle) {
    for (const auto& [name, bytes] : model) hub.addFile(vadRepo, bundle + "/" + name, bytes);
  }
  // Writes straight to disk, so the hub records no request. With corruptGraph, files other than
  // coremldata.bin become 'x' bytes of unchanged length: a size check still passes and only
  // loading the model shows the damage.
  void cache(const std::string& bundle, bool corruptGraph = false) {
    for (const auto& [name, bytes] : model)
      writeFile(folder() / bundle / name,
                corruptGraph && name != "coremldata.bin" ? std::string(bytes.size(), 'x') : bytes);
  }
  fs::path models() const { return temp / "Models"; }
  // The repository's cache folder, which a recovery purges as a whole; files placed here beside
  // the bundle show whether that happened.
  fs::path folder() const { return models() / "silero-vad"; }
  // Goes through the full loadModels path and appends to reports, which is not emptied between
  // calls.
  ModelHub::LoadedModels load(const std::vector<std::string>& names = {vadBundle}) {
    return ModelHub::loadModels(Repo::vad, names, models(), platform::ml::MLComputeUnits::cpuOnly, std::nullopt,
                                DownloadConfig{}, [this](const DownloadProgress& p) { reports.push_back(p); });
  }

  // File name inside the bundle, mapped to its intact bytes; publish and cache both write from it,
  // and tests compare against it.
  std::map<std::string, std::string> model;
  std::vector<DownloadProgress> reports;
};

}  // namespace

TEST_F(LoadWithRecoveryTest, LoadsACompleteCacheWithoutTheHub) {
  cache(vadBundle);
  cache("Second.mlmodelc");
  const auto models = load({vadBundle, "Second.mlmodelc"});
  EXPECT_EQ(models.size(), 2u);
  EXPECT_TRUE(hub.requests().empty());
  // Loading fills the upper half of the progress range: with two models, model i starts at 0.5 +
  // 0.5 * i / 2, giving 0.5 and 0.75, and 1.0 closes with an empty name. The download phase
  // reports 0 of 0 files because the cache was complete.
  const std::vector<std::pair<double, DownloadPhase>> expected{{0.5, DownloadPhase::downloading(0, 0)},
                                                               {0.5, DownloadPhase::compiling(vadBundle)},
                                                               {0.75, DownloadPhase::compiling("Second.mlmodelc")},
                                                               {1.0, DownloadPhase::compiling("")}};
  // Must be an ASSERT: the loop below indexes reports by the expected size and would read past the
  // end of a shorter vector.
  ASSERT_EQ(reports.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Exact comparison of doubles works here because 0.5, 0.75 and 1.0 have exact binary
    // representations.
    EXPECT_EQ(reports[i].fractionCompleted, expected[i].first);
    EXPECT_EQ(reports[i].phase, expected[i].second);
  }
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Found silero-vad locally, no download needed"), 1);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Compiled model " + vadBundle + " in "), 1);
}

TEST_F(LoadWithRecoveryTest, AModelThatFailsToLoadOnceIsPurgedFetchedAgainAndLoaded) {
  publish(vadBundle);
  cache(vadBundle, /*corruptGraph=*/true);
  // The hub does not list this file, so a new download that merely overwrote the bundle would
  // leave it in place. Only deleting the folder removes it.
  writeFile(folder() / "stale.txt", "left by an old version");
  const auto models = load();
  ASSERT_EQ(models.count(vadBundle), 1u);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "First load failed: "), 1);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Deleting cache and re-downloading\u2026"), 1);
  EXPECT_FALSE(fs::exists(folder() / "stale.txt"));  // the folder was purged
  // The corrupt copy had the same length, so only comparing the content proves that the file was
  // fetched again.
  EXPECT_EQ(readFile(folder() / vadBundle / "model.onnx"), model.at("model.onnx"));
}

TEST_F(LoadWithRecoveryTest, ASecondFailureEndsWithTheSizeDiagnosis) {
  publish(vadBundle);
  // Replaces the good file that publish just added, so it has to come after it. Keeping the length
  // makes the listing publish the same size as the broken file, which leads to the diagnosis that
  // all sizes match.
  hub.addFile(vadRepo, vadBundle + "/model.onnx",
              std::string(model.at("model.onnx").size(), 'x'));  // broken at the source
  cache(vadBundle, /*corruptGraph=*/true);
  // The error of the second load reaches the caller as the model error it was, not wrapped in a
  // DownloadError.
  EXPECT_THROW(load(), platform::ml::MLModelError);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils",
                                   "Load still failing but all 2 required silero-vad files match their "
                                   "published HuggingFace sizes"),
            1);
}

TEST_F(LoadWithRecoveryTest, ErrorsANewDownloadCannotFixKeepTheCache) {
  // The hub answers the listing with a rate-limit page: purging would only lose the cache.
  cache(vadBundle);
  // The hub records a request before it calls the override, so the listing still counts below.
  // Returning true stops the hub from serving its own listing.
  hub.setListingOverride([](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!DOCTYPE html><html>Too many requests</html>", "text/html");
    return true;
  });
  try {
    // One name is cached and one is not; the absent one is what forces the listing request.
    load({vadBundle, "Missing.mlmodelc"});
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::htmlErrorResponse);
  }
  EXPECT_TRUE(fs::exists(folder() / vadBundle / "model.onnx"));
  EXPECT_EQ(hub.requestsFor("/tree/main").size(), 1u);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "First load failed: "), 0);

  // A cancelled load keeps the cache and is not repeated.
  int calls = 0;
  // The bundle is still cached, so the loader is reached without the hub, whose listing is still
  // overridden. A retry after the cancellation would raise calls to 2.
  EXPECT_THROW(ModelHub::loadWithRecovery<int>(Repo::vad, models(), {vadBundle}, std::nullopt, DownloadConfig{}, {},
                                               [&]() -> int {
                                                 ++calls;
                                                 throw platform::net::CancellationError();
                                               }),
               platform::net::CancellationError);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Load cancelled; preserving model cache. "), 1);
  EXPECT_TRUE(fs::exists(folder() / vadBundle / "model.onnx"));
}

TEST_F(LoadWithRecoveryTest, AHubThatLacksOrRefusesAFileIsAskedOnce) {
  // A 4xx answer or a listing without the file is the hub's last word: neither a
  // purge nor a new download changes it, and the size diagnosis would only ask the
  // same listing again.
  struct Case {
    const char* name;
    // Run inside the loop after the reset, because the reset would wipe an override set earlier.
    std::function<void()> arrange;
    std::string asked;  // the request the answer came to
    DownloadError::Kind kind;
    // Only a part of the message, searched for with find, so text around it may vary.
    std::string failure;
  };
  const Case cases[] = {
      {"a listing answered 404",
       [&] {
         hub.setListingOverride([](const httplib::Request&, httplib::Response& res) {
           res.status = 404;
           res.set_content(R"({"error":"Repository not found"})", "application/json");
           return true;
         });
       },
       "/tree/main", DownloadError::Kind::downloadFailed,
       "Failed to download the file list of " + vadRepo + ": The hub answered HTTP 404 (not found)"},
      {"a listing without the bundle",
       [&] {
         // Needed to get an empty list with a success status: for a repository without files the
         // hub itself answers 404, which is the case above.
         hub.setListingOverride([](const httplib::Request&, httplib::Response& res) {
           res.set_content("[]", "application/json");
           return true;
         });
       },
       "/tree/main", DownloadError::Kind::modelNotFound, "Model file not found: " + vadBundle + " (not in " + vadRepo},
      {"a file answered 404",
       [&] {
         publish(vadBundle);
         // Two refusals are queued although one request is expected. With a single one, a repeated
         // request would be served normally and the load could succeed, hiding which answer ended
         // it.
         hub.script(vadRepo, vadBundle + "/model.onnx",
                    std::vector(2, vesk::testing::LocalHub::Action::statusCode(404)));
       },
       "/model.onnx", DownloadError::Kind::downloadFailed,
       "Failed to download " + vadBundle + "/model.onnx: The hub answered HTTP 404 (not found)"},
      {"a file refused with 403",
       [&] {
         publish(vadBundle);
         hub.script(vadRepo, vadBundle + "/coremldata.bin",
                    std::vector(2, vesk::testing::LocalHub::Action::statusCode(403)));
       },
       "/coremldata.bin", DownloadError::Kind::downloadFailed, "The hub answered HTTP 403 for "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    // An empty function turns the override off, so the hub serves its real listing unless arrange
    // sets another.
    hub.setListingOverride({});
    hub.clearRequests();
    platform::system::SystemLog::clearRecords();
    // Written after the folder was removed and under a different bundle name, so the requested
    // bundle is still missing and must be fetched, while this file's survival shows that nothing
    // was purged.
    writeFile(folder() / "Other.mlmodelc" / "coremldata.bin", "kept");  // what an earlier download left
    c.arrange();
    try {
      load();
      FAIL();
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos) << error.what();
    }
    EXPECT_EQ(hub.requestsFor(c.asked).size(), 1u);
    const auto requests = hub.requests();
    // Counts only listings of the repository root. A search for the fragment would also match a
    // listing of a subdirectory, whose path continues after /tree/main.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& request) { return request.path.ends_with("/tree/main"); }),
              1);  // the repository was listed once
    EXPECT_EQ(countLinesStartingWith("DownloadUtils", "First load failed: "), 0);
    EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Load still failing"), 0);
    EXPECT_TRUE(fs::exists(folder() / "Other.mlmodelc" / "coremldata.bin"));
  }
}

TEST_F(LoadWithRecoveryTest, OfflineLoadsNeverDeleteOrFetch) {
  cache(vadBundle, /*corruptGraph=*/true);
  ModelHub::setOfflineMode(true);
  EXPECT_THROW(load(), platform::ml::MLModelError);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Offline mode: load failed and re-download blocked. "), 1);
  EXPECT_TRUE(fs::exists(folder() / vadBundle / "model.onnx"));
  try {
    // The bundle is on disk, though corrupt, and only absent.json is reported missing: this check
    // does not notice damaged content. The loader would return 1 and reach FAIL if it were called.
    ModelHub::loadWithRecovery<int>(Repo::vad, models(), {vadBundle, "absent.json"}, std::nullopt, DownloadConfig{}, {},
                                    [] { return 1; });
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::modelMissing);
    EXPECT_EQ(error.missing(), (std::vector<std::string>{"absent.json"}));
  }
  // Called directly to show that the diagnosis itself respects offline mode: it logs no finding
  // and sends no listing request.
  ModelHub::logLoadFailureSizeDiagnosis(Repo::vad, models(), {vadBundle});
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Load still failing"), 0);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LoadWithRecoveryTest, TwoLoadsOfOneRepositoryDoNotDeleteUnderEachOther) {
  publish(vadBundle);
  cache(vadBundle);
  // Shared by both threads. One call fails and is repeated after the purge, the other load
  // succeeds at once, so the loader runs three times when all goes well.
  std::atomic<int> calls{0};
  std::atomic<bool> sawMissingFile{false};
  const auto loader = [&]() -> int {
    if (calls.fetch_add(1) == 0) {
      // Keeps the failing load busy long enough for the other thread to start. Were the two not
      // serialised, the second would then be in its loader while the first purges.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      throw std::runtime_error("corrupt model");  // the first load overall fails and purges
    }
    // Watches the file for about 40 ms (20 checks, 2 ms apart), so a deletion by the other load
    // during this one would be seen.
    for (int i = 0; i < 20; ++i) {
      if (!fs::exists(folder() / vadBundle / "model.onnx")) sawMissingFile = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 7;
  };
  const auto run = [&] {
    return ModelHub::loadWithRecovery<int>(Repo::vad, models(), {vadBundle}, std::nullopt, DownloadConfig{}, {},
                                           loader);
  };
  // The async policy guarantees two real threads; a deferred call would run only inside get, one
  // after the other, and test nothing.
  auto first = std::async(std::launch::async, run);
  auto second = std::async(std::launch::async, run);
  EXPECT_EQ(first.get(), 7);
  EXPECT_EQ(second.get(), 7);
  EXPECT_FALSE(sawMissingFile);
}

TEST_F(LoadWithRecoveryTest, SizeDiagnosisComparesUnderTheSubPath) {
  const std::string repo = "Tindrel/parakeet-realtime-eou-120m-coreml";
  hub.addFile(repo, "320ms/vocab.json", std::string(20, 'v'));
  hub.addFile(repo, "320ms/decoder.mlmodelc/coremldata.bin", std::string(8, 'c'));
  // A decoy with the same file name under a sibling folder: comparing against it would report
  // 10/99 bytes instead of 10/20.
  hub.addFile(repo, "160ms/vocab.json", std::string(99, 'v'));
  // Half of the published 20 bytes, so it counts as truncated. The decoder file below has its full
  // 8 bytes and stays out of the message.
  writeFile(models() / "parakeet-eou-streaming/320ms/vocab.json", std::string(10, 'v'));
  writeFile(models() / "parakeet-eou-streaming/320ms/decoder.mlmodelc/coremldata.bin", std::string(8, 'c'));
  ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetEou320, models(), {"vocab.json", "decoder.mlmodelc"});
  // Compares the whole list of lines, so a second message would fail the test as well as a wrong
  // one.
  EXPECT_EQ(logLines("DownloadUtils"),
            (std::vector<std::string>{"Load still failing and 1 parakeet-eou-streaming/320ms file(s) are smaller than "
                                      "their published HuggingFace size \u2014 the cache is truncated; clear it "
                                      "(ModelHub.clearCache) and re-download: vocab.json (10/20 bytes)"}));
  hub.setListingOverride([](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    return true;
  });
  platform::system::SystemLog::clearRecords();
  ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetEou320, models(), {"vocab.json"});
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Load-failure size diagnosis unavailable: Hugging Face rate limit"),
            1);

  // A hub that lists nothing: no claim that the download is intact, but the request asked and its answer.
  hub.setListingOverride([](const httplib::Request&, httplib::Response& res) {
    // No status is set, so the library answers 200, the code the expected message quotes.
    res.set_content("[]", "application/json");
    return true;
  });
  platform::system::SystemLog::clearRecords();
  ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetEou320, models(), {"vocab.json", "decoder.mlmodelc"});
  EXPECT_EQ(logLines("DownloadUtils"),
            (std::vector<std::string>{"Load still failing and the hub listed none of the 2 required "
                                      "parakeet-eou-streaming/320ms files, so their sizes cannot be checked (" +
                                      hub.baseURL() +
                                      "/api/models/Tindrel/parakeet-realtime-eou-120m-coreml/tree/main/320ms "
                                      "answered HTTP 200)."}));
}

TEST_F(LoadWithRecoveryTest, FetchesGoThroughTheSharedClient) {
  hub.addFile(vadRepo, "vocab.json", "{\"a\":1}");
  const auto url = ModelRegistry::resolveModel(vadRepo, "vocab.json");
  const auto missing = ModelRegistry::resolveModel(vadRepo, "nothing.json");
  EXPECT_EQ(ModelHub::fetchWithAuth(url).first, "{\"a\":1}");
  // A 404 comes back as an ordinary response here, and the caller has to look at the status;
  // fetchFile turns the same answer into a DownloadError below.
  EXPECT_EQ(ModelHub::fetchWithAuth(missing).second.statusCode, 404);
  EXPECT_EQ(ModelHub::fetchFile(url, "vocab", 4, 1), "{\"a\":1}");
  try {
    ModelHub::fetchFile(missing, "nothing", 4, 1);
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
  }
  ModelHub::setOfflineMode(true);
  try {
    // The same URL succeeded above, so only offline mode can be the cause. The error's path names
    // the blocked call together with its URL.
    ModelHub::fetchWithAuth(url);
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.path(), "fetchWithAuth(" + url.absoluteString() + ")");
  }
}
