/*
 * Checks how a bundle plan is validated, loaded, downloaded and tested for completeness, using a
 * local hub and a temporary models folder. A helper builds a plan of two required models, an
 * optional one with a fallback repository and a companion vocabulary file. The fixture puts the
 * same small model files either into the cache folder or onto the hub, and the tests then call the
 * static ModelBundle functions. Results are judged by the returned models, the hub's recorded
 * requests, the collected progress reports and the captured log lines.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"

using namespace corvane;
using namespace corvane::downloadtest;
using platform::ml::MLComputeUnits;
using vesk::testing::countLinesStartingWith;
using vesk::testing::logLines;
namespace fs = std::filesystem;

namespace {

// The CAM++ repository's two models (its required set), a side file outside that set
// and an optional model that the voice-activity repository holds.
const std::string campPlusRepo = "Tindrel/campplus-coreml";
const std::string preprocessorFile = "CamPlusPreprocessor.mlmodelc";
const std::string embedderFile = "CamPlusPlus.mlmodelc";
const std::string detectorFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

// The default embedder units differ from the preprocessor's cpuOnly, which suits one hub call per
// model but makes the plan invalid for oneForAll. A caller that wants oneForAll has to pass
// cpuOnly and leave the thread count at 0.
ModelBundlePlan plan(ModelBundlePlan::HubCalls calls = ModelBundlePlan::HubCalls::onePerModel,
                     MLComputeUnits embedderUnits = MLComputeUnits::cpuAndGPU, int embedderThreads = 0) {
  return {.repo = Repo::campPlus,
          .logCategory = "BundleTest",
          .files = {{.role = "Preprocessor", .path = preprocessorFile, .computeUnits = MLComputeUnits::cpuOnly},
                    {.role = "Embedder",
                     .path = embedderFile,
                     .computeUnits = embedderUnits,
                     .intraOpThreads = embedderThreads},
                    {.role = "Detector",
                     .path = detectorFile,
                     .need = BundleFile::Need::optional,
                     .fallbackRepository = Repo::vad},
                    {.role = "Tokens",
                     .path = "tokens.model",
                     .kind = BundleFile::Kind::vocabulary,
                     .need = BundleFile::Need::companion}},
          .hubCalls = calls};
}

// The model is held as a map from file name to bytes, so identical contents can stand in for every
// bundle, cached or published, under whichever name a test needs.
class ModelBundleTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    model = tinyModelFiles(temp);
  }
  fs::path root() const { return temp / "Models"; }
  fs::path folder() const { return root() / "campplus"; }
  void publish(const std::string& repo, const std::string& bundle) {
    for (const auto& [name, bytes] : model) hub.addFile(repo, bundle + "/" + name, bytes);
  }
  // A corrupt copy keeps coremldata.bin and overwrites the other files with the same number of 'x'
  // bytes. Names and sizes still match, so the bundle counts as complete and only opening the
  // model reveals the damage.
  void cache(const fs::path& at, bool corruptGraph = false) {
    for (const auto& [name, bytes] : model)
      writeFile(at / name, corruptGraph && name != "coremldata.bin" ? std::string(bytes.size(), 'x') : bytes);
  }
  // The detector is left out on purpose: being optional, its absence does not make the bundle
  // incomplete, but a load still looks for it.
  void cacheWholeBundle() {
    cache(folder() / preprocessorFile);
    cache(folder() / embedderFile);
    writeFile(folder() / "tokens.model", "tokens");
  }
  // Reports pile up over successive loads, so a test that counts the runs of a second load has to
  // clear them first.
  ModelBundle load(const ModelBundlePlan& bundlePlan) {
    return ModelBundle::load(bundlePlan, root(), [this](const DownloadProgress& p) { reports.push_back(p); });
  }
  // A compiling phase with an empty name closes a progress run, so counting those reports gives
  // the number of hub calls a load made.
  long finishedRuns() const {
    return std::count_if(reports.begin(), reports.end(),
                         [](const DownloadProgress& p) { return p.phase == DownloadPhase::compiling(""); });
  }

  std::map<std::string, std::string> model;
  std::vector<DownloadProgress> reports;
};

}  // namespace

TEST(ModelBundlePlanTest, ValidateNamesTheFirstFault) {
  const ModelBundlePlan good = plan();
  EXPECT_NO_THROW(good.validate());
  // The optional detector and the companion vocabulary both stay out of the required set.
  EXPECT_EQ(good.requiredFiles(), (NameSet{preprocessorFile, embedderFile}));
  EXPECT_EQ(good.file("Tokens").path, "tokens.model");
  EXPECT_THROW(good.file("Nothing"), std::out_of_range);
  EXPECT_EQ(good.folder("/m"), fs::path("/m/campplus"));

  // Each entry spoils an otherwise valid plan and names a fragment of the message it must cause.
  // The indexes follow the order in plan(): 0 is the preprocessor, 1 the embedder, 3 the
  // vocabulary file.
  const std::vector<std::pair<std::function<void(ModelBundlePlan&)>, std::string>> faults{
      {[](ModelBundlePlan& p) { p.files[1].role = "Preprocessor"; }, "repeats a role"},
      {[](ModelBundlePlan& p) { p.files[1].role.clear(); }, "has no role"},
      {[](ModelBundlePlan& p) { p.files[1].path = "../other/x.mlmodelc"; }, "leaves the repository folder"},
      {[](ModelBundlePlan& p) { p.files[3].need = BundleFile::Need::optional; }, "side file marked optional"},
      {[](ModelBundlePlan& p) { p.files[0].need = BundleFile::Need::companion; }, "compiled model marked companion"},
      {[](ModelBundlePlan& p) { p.files[0].fallbackRepository = Repo::vad; },
       "fallback repository but is not optional"},
      {[](ModelBundlePlan& p) { p.hubCalls = ModelBundlePlan::HubCalls::oneForAll; }, "with other compute units"},
      {[](ModelBundlePlan& p) {
         // The units are made equal first, since the default plan already differs there. What
         // remains is a single fault, thread count 1 against the preprocessor's 0.
         p.hubCalls = ModelBundlePlan::HubCalls::oneForAll;
         p.files[1].computeUnits = MLComputeUnits::cpuOnly;
         p.files[1].intraOpThreads = 1;
       },
       "with another thread count"},
      {[](ModelBundlePlan& p) { p.files[0].intraOpThreads = -1; }, "negative thread count"},
  };
  for (const auto& [mutate, expected] : faults) {
    // A fresh plan for each case keeps one fault from carrying over into the next.
    ModelBundlePlan broken = plan();
    mutate(broken);
    try {
      broken.validate();
      // ADD_FAILURE records the miss without leaving the test, so the remaining faults are still
      // tried.
      ADD_FAILURE() << "accepted: " << expected;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
  }
}

TEST_F(ModelBundleTest, LoadsEveryRoleFromACompleteCacheWithItsComputeUnitsAndThreads) {
  cacheWholeBundle();
  // One thread for the embedder against the preprocessor's 0 shows that the settings are applied
  // model by model and not taken from the first entry.
  const ModelBundle bundle = load(plan(ModelBundlePlan::HubCalls::onePerModel, MLComputeUnits::cpuAndGPU, 1));
  EXPECT_TRUE(hub.requestsFor(campPlusRepo).empty());  // only the absent optional model was looked for
  EXPECT_EQ(bundle.model("Preprocessor")->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(bundle.model("Embedder")->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(bundle.model("Preprocessor")->configuration().intraOpThreads, 0);
  EXPECT_EQ(bundle.model("Embedder")->configuration().intraOpThreads, 1);
  EXPECT_EQ(bundle.path("Tokens"), folder() / "tokens.model");
  EXPECT_EQ(finishedRuns(), 2);  // one hub call, with its own progress run, per model
  EXPECT_EQ(countLinesStartingWith("BundleTest", "Loaded CamPlusPlus.mlmodelc with compute units: cpuAndGPU"), 1);

  reports.clear();
  // A single hub call shares one configuration, hence cpuOnly for the embedder as well; with the
  // default units validation would refuse this plan.
  load(plan(ModelBundlePlan::HubCalls::oneForAll, MLComputeUnits::cpuOnly));
  EXPECT_EQ(finishedRuns(), 1);
}

TEST_F(ModelBundleTest, OptionalModelComesFromTheFolderOrItsFallbackOrNotAtAll) {
  cacheWholeBundle();
  // Nowhere to be found: the bundle loads without it, with a warning.
  EXPECT_EQ(load(plan()).model("Detector"), nullptr);
  EXPECT_EQ(countLinesStartingWith("BundleTest", "Detector model not available: "), 1);

  // A broken copy in the folder gives way to the fallback repository's.
  cache(folder() / detectorFile, /*corruptGraph=*/true);
  // The fallback repository is searched for the same bundle name, so the good copy is published
  // under detectorFile.
  publish("Tindrel/silero-vad-coreml", detectorFile);
  EXPECT_NE(load(plan()).model("Detector"), nullptr);
  EXPECT_EQ(countLinesStartingWith("BundleTest", "Detector model found but failed to load: "), 1);
  EXPECT_EQ(countLinesStartingWith("BundleTest", "Loaded Detector model from HF repo"), 1);

  // Sound files now overwrite the corrupt ones. The hub still offers its copy, yet the log must
  // show that the local one was taken.
  cache(folder() / detectorFile);
  EXPECT_NE(load(plan()).model("Detector"), nullptr);
  EXPECT_EQ(countLinesStartingWith("BundleTest", "Loaded Detector model from local directory"), 1);
}

TEST_F(ModelBundleTest, DownloadFetchesTheModelsThenSideFilesTheListingLeftOut) {
  publish(campPlusRepo, preprocessorFile);
  publish(campPlusRepo, embedderFile);
  hub.addFile(campPlusRepo, "tokens.model", std::string(2048, 't'));  // not a suffix the listing takes
  EXPECT_FALSE(ModelBundle::isComplete(plan(), root()));
  ModelBundle::download(plan(), root());
  EXPECT_EQ(readFile(folder() / "tokens.model"), std::string(2048, 't'));
  EXPECT_EQ(countLinesStartingWith("BundleTest", "Vocabulary tokens.model missing after model download"), 1);
  // The size is printed in decimal units: 2048 bytes / 1000 = 2.048, rounded to 2.05 kB.
  EXPECT_EQ(countLinesStartingWith("BundleTest", "Downloaded vocabulary tokens.model (2.05 kB)"), 1);
  EXPECT_FALSE(fs::exists(folder() / detectorFile));  // optional models are never downloaded
  // The absent detector does not count against completeness, because only optional entries may be
  // missing.
  EXPECT_TRUE(ModelBundle::isComplete(plan(), root()));
  EXPECT_TRUE(ModelBundle::isLoadable(plan(), root()));
}

TEST_F(ModelBundleTest, LoadabilityNamesTheFirstModelThatFails) {
  EXPECT_FALSE(ModelBundle::isLoadable(plan(), root()));
  // Comparing the whole log shows that an incomplete folder ends the check with this one line,
  // before a model is opened.
  EXPECT_EQ(logLines("BundleTest"), (std::vector<std::string>{"Model validation failed: model files not found"}));
  cacheWholeBundle();
  cache(folder() / embedderFile, /*corruptGraph=*/true);
  // Completeness looks at the files without opening the models, so the overwritten graph passes
  // here and fails only in isLoadable below.
  EXPECT_TRUE(ModelBundle::isComplete(plan(), root()));
  EXPECT_FALSE(ModelBundle::isLoadable(plan(), root()));
  EXPECT_EQ(countLinesStartingWith("BundleTest", "Model validation failed: Embedder - "), 1);
  // Both checks work from the cache alone; neither a missing nor a broken model makes them turn to
  // the hub.
  EXPECT_TRUE(hub.requests().empty());
}
