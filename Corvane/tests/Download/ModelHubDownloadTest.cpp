/*
 * Checks the download path from listing to stored files against a local hub that can be told to
 * stall, fail or return a made-up listing. Each fixture test publishes files, calls
 * ModelHub::download and then looks at the folder, the hub's recorded requests, the progress
 * reports and the log. A repository download reports progress only up to 0.5, while a subdirectory
 * download runs to 1.0. Requests, reports and log lines add up within a test, so a second download
 * is judged only after the relevant ones are cleared. The include rule, which decides what is
 * listed and fetched, is also tested on its own without a hub.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"

using namespace corvane;
using namespace corvane::downloadtest;
using Action = vesk::testing::LocalHub::Action;
using vesk::testing::countLinesStartingWith;
using vesk::testing::logLines;
namespace fs = std::filesystem;

namespace {

class ModelHubDownloadTest : public HubTest {
 protected:
  // The subdirectory download moves several files at once, so reports are added under a lock. The
  // tests read them without it, once download has returned.
  ProgressHandler recorder() {
    return [this](const DownloadProgress& progress) {
      std::lock_guard lock(mutex);
      reports.push_back(progress);
    };
  }
  fs::path models() const { return temp / "Models"; }

  std::mutex mutex;
  std::vector<DownloadProgress> reports;
};

// std::get throws if the report is in another phase, so this must not be used on the first report,
// which belongs to the listing.
DownloadPhase::Downloading downloading(const DownloadProgress& progress) {
  return std::get<DownloadPhase::Downloading>(progress.phase.value);
}

}  // namespace

TEST_F(ModelHubDownloadTest, FetchesTheRequiredFilesAndReportsHalfTheRange) {
  // The three sizes, 100, 300 and 600, add up to 1000 bytes, which makes the expected fractions
  // easy to follow.
  hub.addFile(vadRepo, vadBundle + "/coremldata.bin", bundleDescription(100));
  hub.addFile(vadRepo, vadBundle + "/model.onnx", payload(300));
  hub.addFile(vadRepo, vadBundle + "/weights/weight.bin", payload(600));
  hub.addFile(vadRepo, "README.md", "# not needed");
  hub.addFile(vadRepo, "Other.mlmodelc/coremldata.bin", "not needed");
  ModelHub::download(Repo::vad, models(), std::nullopt, {}, DownloadConfig{}, recorder());

  const fs::path folder = models() / "silero-vad";
  EXPECT_EQ(readFile(folder / vadBundle / "weights/weight.bin"), payload(600));
  EXPECT_FALSE(fs::exists(folder / "README.md"));
  EXPECT_FALSE(fs::exists(folder / "Other.mlmodelc"));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().fractionCompleted, 0.0);
  EXPECT_EQ(reports.front().phase, DownloadPhase::listing());
  // The report after each whole file (the first naming its count; live reports of
  // the next file follow it): 100, 400 and 1000 of 1000 bytes, on half the range.
  std::vector<std::pair<double, int>> perFile;
  // The loop starts at 1 to pass over the listing report. It keeps a report only when its file
  // count exceeds the number already kept, which drops the live byte reports in between.
  for (size_t i = 1; i < reports.size(); ++i) {
    const int done = downloading(reports[i]).completedFiles;
    if (done > static_cast<int>(perFile.size())) perFile.emplace_back(reports[i].fractionCompleted, done);
  }
  // Half of 100/1000 is 0.05, half of 400/1000 is 0.2 and half of 1000/1000 is 0.5.
  EXPECT_EQ(perFile, (std::vector<std::pair<double, int>>{{0.05, 1}, {0.2, 2}, {0.5, 3}}));
  EXPECT_EQ(logLines("DownloadUtils"),
            (std::vector<std::string>{"Downloading silero-vad from HuggingFace...", "Found 3 files to download",
                                      "Downloaded 3/3 files", "Downloaded all required models for silero-vad"}));

  // A complete cache costs only the listing.
  hub.clearRequests();
  reports.clear();
  // Without this the "Downloaded 3/3" line of the first download would still be counted below.
  platform::system::SystemLog::clearRecords();
  ModelHub::download(Repo::vad, models(), std::nullopt, {}, DownloadConfig{}, recorder());
  EXPECT_TRUE(hub.requestsFor("/resolve/").empty());
  // With no file left to fetch, the listing report is the only one.
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Downloaded 3/3"), 0);
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Downloaded all required models for silero-vad"), 1);
}

TEST_F(ModelHubDownloadTest, FilesListedWithoutASizeReportByCount) {
  hub.addFile(vadRepo, vadBundle + "/coremldata.bin", bundleDescription(100));
  hub.addFile(vadRepo, vadBundle + "/model.onnx", payload(300));
  // Without listed sizes there is no byte total to measure against, so each of the two files is
  // worth half of the 0.5 range, giving 0.25 and then 0.5.
  hub.setListedSize(vadRepo, vadBundle + "/coremldata.bin", std::nullopt);
  hub.setListedSize(vadRepo, vadBundle + "/model.onnx", std::nullopt);
  ModelHub::download(Repo::vad, models(), std::nullopt, {}, DownloadConfig{}, recorder());
  ASSERT_EQ(reports.size(), 3u);  // listing, then one report per file and no live byte reports
  EXPECT_EQ(reports[1].fractionCompleted, 0.25);
  EXPECT_EQ(reports[2].fractionCompleted, 0.5);
  EXPECT_EQ(readFile(models() / "silero-vad" / vadBundle / "model.onnx"), payload(300));
}

TEST_F(ModelHubDownloadTest, SubPathFilesLoseTheirPrefixAndRootFilesComeFromASecondListing) {
  const std::string repo = "Tindrel/parakeet-realtime-eou-120m-coreml";
  for (const char* bundle : {"streaming_encoder", "decoder", "joint_decision"})
    hub.addFile(repo, std::string("160ms/") + bundle + ".mlmodelc/coremldata.bin", bundleDescription(50));
  hub.addFile(repo, "160ms/tokenizer.model", payload(20));
  hub.addFile(repo, "160ms/notes.txt", "skipped");
  // The other variant has a bundle of the same name; walking into it could overwrite the 160ms
  // decoder once prefixes are stripped.
  hub.addFile(repo, "320ms/decoder.mlmodelc/coremldata.bin", payload(50));
  // The vocabulary lies only at the repository root, outside the 160ms folder, so listing that
  // folder alone would not find it.
  hub.addFile(repo, "vocab.json", "{\"0\":\"a\"}");
  ModelHub::download(Repo::parakeetEou160, models());

  // The local folder already ends in 160ms, so a listed path that kept its prefix would end up in
  // 160ms/160ms.
  const fs::path folder = models() / "parakeet-eou-streaming/160ms";
  EXPECT_TRUE(fs::exists(folder / "streaming_encoder.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(fs::exists(folder / "tokenizer.model"));
  EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\":\"a\"}");
  EXPECT_FALSE(fs::exists(folder / "notes.txt"));
  // Neither a listing nor a file request may touch the other variant.
  EXPECT_TRUE(hub.requestsFor("320ms").empty());
  EXPECT_EQ(hub.requestsFor("/tree/main").size(), 5u);  // 160ms and its 3 bundles, then the root once
}

TEST_F(ModelHubDownloadTest, AMissingRequiredBundleFailsAfterTheOthersArrive) {
  hub.addFile(vadRepo, "notes.txt", "kept");
  try {
    // Neither name is on the hub. The error names a.mlmodelc, the first in name order, although
    // b.json is passed first.
    ModelHub::download(Repo::vad, models(), std::nullopt, {"b.json", "a.mlmodelc"});
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::modelNotFound);
    EXPECT_EQ(error.path(), "a.mlmodelc");
    EXPECT_EQ(std::string(error.what()),
              "Model file not found: a.mlmodelc (not in " + vadRepo + " on " + hub.baseURL() + ")");
  }
  // Presence is checked only after the transfers, so files that did arrive stay in place despite
  // the error.
  EXPECT_TRUE(fs::exists(models() / "silero-vad/notes.txt"));
}

TEST_F(ModelHubDownloadTest, PathsThatWouldLeaveTheRepositoryFolderAreRefused) {
  // From the listing.
  hub.setListingOverride([](const httplib::Request&, httplib::Response& res) {
    // The listed path climbs two folders up, which from models()/silero-vad would put the file
    // directly in the temporary directory.
    res.set_content(R"([{"type":"file","path":"../../escape.json","size":4}])", "application/json");
    return true;
  });
  EXPECT_THROW(ModelHub::download(Repo::vad, models()), UnsafePathError);
  EXPECT_FALSE(fs::exists(temp / "escape.json"));
  EXPECT_FALSE(fs::exists(models() / "escape.json"));
  // The refusal comes from the listing itself, before a single file is requested.
  EXPECT_TRUE(hub.requestsFor("/resolve/").empty());
  // From a variant text, before any request.
  hub.clearRequests();
  // The variant text becomes part of a path, so it is held to the same rule as listed paths, both
  // for climbing out and for an absolute path.
  EXPECT_THROW(ModelHub::download(Repo::sortformer, models(), "../../../outside.mlmodelc"), UnsafePathError);
  EXPECT_THROW(ModelHub::download(Repo::lseendAmi, models(), "/etc/x"), UnsafePathError);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubDownloadTest, ListedSizesThatOverflowAreAnError) {
  hub.setListingOverride([](const httplib::Request&, httplib::Response& res) {
    // Each size fits a signed 64-bit integer, whose largest value is about 9.22e18, but their sum
    // of 1.8e19 does not.
    res.set_content(R"([{"type":"file","path":"a.json","size":9000000000000000000},
                        {"type":"file","path":"b.json","size":9000000000000000000}])",
                    "application/json");
    return true;
  });
  try {
    ModelHub::download(Repo::vad, models());
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::invalidResponse);
  }
  // The total is worked out before the transfers start, so the overflow stops the download with
  // nothing fetched.
  EXPECT_TRUE(hub.requestsFor("/resolve/").empty());
}

TEST_F(ModelHubDownloadTest, OfflineModeBlocksBeforeAnything) {
  ModelHub::setOfflineMode(true);
  // The mode set through ModelHub is the one HFClient reads, so one switch covers both.
  EXPECT_TRUE(HFClient::offlineMode());
  try {
    ModelHub::download(Repo::vad, models());
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_STREQ(error.what(), "Corvane offline mode: download(silero-vad) blocked");
  }
  // The check comes ahead of every side effect: no folder is created, nothing is logged and the
  // hub hears nothing.
  EXPECT_FALSE(fs::exists(models()));
  EXPECT_TRUE(logLines("DownloadUtils").empty());
  EXPECT_TRUE(hub.requests().empty());
}

TEST(RepoIncludeRule, DecidesWhatTheWalkEntersAndFetches) {
  struct Case {
    std::string path;
    bool isDirectory;
    bool included;
  };
  // The rule is asked about folders as well as files. A folder it refuses is not entered, so
  // refusing a parent would also lose the wanted files beneath it.
  const auto check = [](const HFTreeLister::IncludePredicate& rule, std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(rule(c.path, c.isDirectory), c.included) << c.path;
  };
  // At the root, loose .json and .txt files are taken along with the wanted bundle, but README.md
  // is not. A bundle that no pattern names is not even entered.
  check(ModelHub::repoIncludeRule(std::nullopt, {"Encoder.mlmodelc/"}),
        {{"Encoder.mlmodelc", true, true},
         {"Encoder.mlmodelc/weights", true, true},
         {"Encoder.mlmodelc/weights/weight.bin", false, true},
         {"config.json", false, true},
         {"notes.txt", false, true},
         {"README.md", false, false},
         {"Other.mlmodelc", true, false}});
  // The trailing slash makes the pattern a folder, so a file of the same name does not match.
  check(ModelHub::repoIncludeRule(std::nullopt, {"weights.bin/"}), {{"weights.bin", false, false}});
  // With a subfolder, the folder itself has to be accepted or the walk would never reach its
  // contents. Plain folders inside are entered, other bundles are not, and .txt files are skipped
  // here although the root rule takes them.
  check(ModelHub::repoIncludeRule("160ms", {"160ms/Encoder.mlmodelc/"}),
        {{"160ms", true, true},
         {"160ms/extra", true, true},
         {"160ms/weights.bin", false, true},
         {"160ms/tokenizer.model", false, true},
         {"160ms/Encoder.mlmodelc/coremldata.bin", false, true},
         {"160ms/notes.txt", false, false},
         {"320ms/config.json", false, false},
         {"160ms/Other.mlmodelc/model.mil", false, false},
         {"160ms/Other.mlmodelc", true, false}});
  // An empty pattern list sets no limit, so even README.md is fetched.
  check(ModelHub::repoIncludeRule(std::nullopt, {}), {{"anything", true, true}, {"README.md", false, true}});
}

TEST_F(ModelHubDownloadTest, SubdirectoryDownloadRunsFilesSideBySide) {
  const std::string repo = "Tindrel/kokoro-82m-coreml";
  // Each file has its own length, 1000 to 1005 bytes, so contents stored under the wrong name
  // would be noticed.
  for (int i = 0; i < 6; ++i) hub.addFile(repo, "voices/v" + std::to_string(i) + ".bin", payload(1000 + i));
  hub.addFile(repo, "voices/skip.bin", "x");
  // The last argument picks out paths to leave out. A skipped file does not enter the total
  // either, which is why the log below counts six.
  ModelHub::download(Repo::kokoro, "voices", models(), DownloadConfig{30, 1, 120, 0}, recorder(),
                     [](const std::string& path) { return path.ends_with("skip.bin"); });
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(readFile(models() / ("voices/v" + std::to_string(i) + ".bin")), payload(1000 + i));
  EXPECT_FALSE(fs::exists(models() / "voices/skip.bin"));
  // This form of download covers the whole range; there is no second half left for loading models.
  EXPECT_EQ(reports.back().fractionCompleted, 1.0);
  EXPECT_EQ(downloading(reports.back()).completedFiles, 6);
  // Comparison starts with the first report after the listing. However the parallel transfers
  // interleave, the fraction must not go backwards.
  for (size_t i = 2; i < reports.size(); ++i) EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
  // Of the six files only the fifth and the last are logged as progress.
  EXPECT_EQ(logLines("DownloadUtils"),
            (std::vector<std::string>{"Found 6 files in voices", "Downloaded 5/6 voices files",
                                      "Downloaded 6/6 voices files", "Downloaded voices from kokoro"}));

  // One file stalls without end (no watchdog) while another fails: the failure
  // cancels the stalled transfer and is the operation's error. The hub answers the
  // failing file only once it holds the other in its stall, however the machine
  // schedules the two.
  hub.addFile(repo, "more/a.bin", payload(5000));
  hub.addFile(repo, "more/b.bin", payload(10));
  // The stalled file is cut at 100 of its 5000 bytes, so it cannot finish by itself.
  hub.script(repo, "more/a.bin", {Action::stallAfter(100)});
  hub.script(repo, "more/b.bin", {Action::statusCode(404).onceAStallIsHeld()});
  try {
    ModelHub::download(Repo::kokoro, "more", models(), DownloadConfig{30, 0, 120, 4});
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
    // The error must be the 404 of b.bin and not the cancellation it caused in a.bin.
    EXPECT_EQ(error.path(), "more/b.bin");
  }
  EXPECT_TRUE(hub.waitForAbandonedStalls(1));         // the hub held it: only the cancel ended it
  EXPECT_FALSE(fs::exists(models() / "more/a.bin"));  // cancelled mid-transfer, whatever it had received
  // The partial file may hold less than the 100 bytes sent, depending on when the cancel arrives,
  // so only the upper limit is checked.
  EXPECT_LE(FileDownloader::fileSize(models() / "more/a.bin.partial"), 100);

  // Nothing to fetch: complete at once.
  reports.clear();
  hub.setListingOverride([](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
    return true;
  });
  ModelHub::download(Repo::kokoro, "empty", models(), DownloadConfig{}, recorder());
  ASSERT_EQ(reports.size(), 2u);
  // No transfer takes place that could finish the range, so one closing report after the listing
  // brings it to 1.0.
  EXPECT_EQ(reports[1].fractionCompleted, 1.0);
}
