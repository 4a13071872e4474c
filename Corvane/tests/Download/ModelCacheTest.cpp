/*
 * Checks the local side of the model cache: which entries count as missing, incomplete or too
 * short, how folders are created and removed, and which relative paths are refused. Each fixture
 * test lays out files in a temporary directory, calls ModelCache or ModelHub on them and compares
 * the returned names, the error fields or the DownloadUtils log. No hub is involved, so every
 * result follows from what lies on disk and from the listings written out in the tests.
 */
#include <gtest/gtest.h>

#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "platform/ml/CompiledModelFormat.hpp"
#include "platform/net/NetError.hpp"

using namespace corvane;
using namespace corvane::downloadtest;
using vesk::testing::countLinesStartingWith;
using vesk::testing::logLines;
namespace fs = std::filesystem;

namespace {

class ModelCacheTest : public ::testing::Test {
 protected:
  // The description is just "{}", which names no graph, so this one file is enough for the bundle
  // to count as whole.
  fs::path bundle(const std::string& name) {
    writeFile(temp / name / "coremldata.bin", "{}");
    return temp / name;
  }
  vesk::testing::LogCapture log;
  vesk::testing::TempDir temp;
};

}  // namespace

TEST_F(ModelCacheTest, TellsMissingFromIncompleteEntries) {
  bundle("Whole.mlmodelc");
  // The folder exists, so the entry is not missing, but without coremldata.bin it is incomplete.
  fs::create_directories(temp / "NoData.mlmodelc");
  bundle("Deep.mlmodelc");
  // A leftover .partial file marks the whole bundle as incomplete however deep it lies, here three
  // folders down.
  writeFile(temp / "Deep.mlmodelc/a/b/c/weight.bin.partial", "x");
  bundle("Named.mlmodelc");
  // This file is merely called "partial". Only the extension counts, so the bundle stays whole.
  writeFile(temp / "Named.mlmodelc/partial", "not an extension");
  // An empty plain file appears in neither list: for entries that are not bundles, being there is
  // enough.
  writeFile(temp / "zero.json", "");
  const NameSet names{"Whole.mlmodelc", "NoData.mlmodelc", "Deep.mlmodelc",
                      "Named.mlmodelc", "zero.json",       "absent.json"};

  EXPECT_EQ(ModelCache::missingModels(temp.path(), names), (std::vector<std::string>{"absent.json"}));
  // An absent entry is also incomplete, so this list includes what missingModels returns. Names
  // come in byte order, which puts upper case before lower case.
  EXPECT_EQ(ModelCache::incompleteFiles(temp.path(), names),
            (std::vector<std::string>{"Deep.mlmodelc", "NoData.mlmodelc", "absent.json"}));
  // One line for two calls: only the incompleteness check logs, and only for the bundle that lacks
  // its description.
  EXPECT_EQ(logLines("DownloadUtils"), (std::vector<std::string>{"Missing coremldata.bin in NoData.mlmodelc"}));

  try {
    // Two names are absent, and the error carries the first in name order, a.mlmodelc, although
    // b.json is written first.
    ModelCache::verifyModelsPresent(temp.path(), {"b.json", "a.mlmodelc", "Whole.mlmodelc"});
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::modelNotFound);
    EXPECT_EQ(error.path(), "a.mlmodelc");
  }
}

// A download cut off between a bundle's description and its graph leaves no partial file:
// the description names the graph, so the bundle counts as incomplete and is fetched again.
TEST_F(ModelCacheTest, ABundleIsWholeOnlyWithTheGraphsItsDescriptionNames) {
  platform::ml::detail::CompiledModelManifest manifest;
  // The graph's path is relative to the bundle folder, which is why model.onnx is written right
  // beside the description below.
  manifest.functions.push_back({.name = "", .modelFile = "model.onnx", .inputs = {}, .outputs = {}});
  const std::string description = platform::ml::detail::serializeManifest(manifest);
  for (const std::string name : {"Whole.mlmodelc", "NoGraph.mlmodelc", "EmptyGraph.mlmodelc"}) {
    writeFile(temp / name / "coremldata.bin", description);
  }
  writeFile(temp / "Whole.mlmodelc/model.onnx", "graph");
  // A graph of zero bytes is treated like one that is not there, unlike the empty JSON file in the
  // test above.
  writeFile(temp / "EmptyGraph.mlmodelc/model.onnx", "");

  EXPECT_EQ(ModelCache::incompleteFiles(temp.path(), {"Whole.mlmodelc", "NoGraph.mlmodelc", "EmptyGraph.mlmodelc"}),
            (std::vector<std::string>{"EmptyGraph.mlmodelc", "NoGraph.mlmodelc"}));
}

TEST_F(ModelCacheTest, BundleLayoutErrorsCarryPathAndDescription) {
  writeFile(temp / "File.mlmodelc", "not a folder");
  fs::create_directories(temp / "Empty.mlmodelc");
  struct Case {
    std::string name;
    std::int64_t code;
    fs::path filePath;
    std::string description;
  };
  // A missing path has its own code, 4, while the two malformed layouts share 259. For the empty
  // folder the reported path is that of the absent coremldata.bin, not that of the bundle.
  const Case cases[] = {
      {"Gone.mlmodelc", 4, temp / "Gone.mlmodelc", "Model file not found: Gone.mlmodelc"},
      {"File.mlmodelc", 259, temp / "File.mlmodelc", "Model path is not a directory: File.mlmodelc"},
      {"Empty.mlmodelc", 259, temp / "Empty.mlmodelc/coremldata.bin",
       "Missing coremldata.bin in model: Empty.mlmodelc"},
  };
  for (const auto& c : cases) {
    try {
      // The name is passed apart from the path: the description shows the short name, the user
      // info the full path.
      ModelCache::validateCompiledModelLayout(temp / c.name, c.name);
      FAIL() << c.name;
    } catch (const platform::net::DomainError& error) {
      EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(error.userInfo().at("NSFilePathErrorKey"), c.filePath.string());
      EXPECT_EQ(error.description(), c.description);
    }
  }
}

TEST_F(ModelCacheTest, UndersizedFilesCompareWithTheListing) {
  // The listing has this file under "320ms/", but on disk that prefix is gone. It must be stripped
  // before the sizes are compared, 10 bytes here against 20 listed.
  writeFile(temp / "Encoder.mlmodelc/coremldata.bin", std::string(10, 'x'));
  writeFile(temp / "outside/full.bin", std::string(5, 'x'));
  const std::vector<RemoteFile> listed{{"320ms/Encoder.mlmodelc/coremldata.bin", 20},
                                       {"outside/full.bin", 5},
                                       {"320ms/empty.json", 0},
                                       {"320ms/unsized.json", -1},
                                       {"320ms/absent.bin", 7}};
  // A file that is absent counts as 0 bytes, hence 0/7. The entries listed with size 0 and -1 are
  // absent too but go unreported, as no file can be shorter than that.
  EXPECT_EQ(ModelCache::undersizedFiles(listed, temp.path(), "320ms"),
            (std::vector<std::string>{"Encoder.mlmodelc/coremldata.bin (10/20 bytes)", "absent.bin (0/7 bytes)"}));
}

TEST_F(ModelCacheTest, ReplacesABlockingFileOnlyInsideTheModelsRoot) {
  const fs::path root = temp / "Models";
  // A plain file sits where the repository folder has to go, two levels above the folder asked for
  // next.
  writeFile(root / "repo", "stray file");
  ModelCache::createDirectoryRobustly(root / "repo/Encoder.mlmodelc/weights", root);
  EXPECT_TRUE(fs::is_directory(root / "repo/Encoder.mlmodelc/weights"));
  EXPECT_EQ(logLines("DownloadUtils"),
            (std::vector<std::string>{"Removing file blocking directory creation: " + (root / "repo").string()}));

  // Outside the models root a blocking file is an error and stays.
  writeFile(temp / "precious", "keep me");
  // Here the blocking file is a parent of the models root and not something within it, so removing
  // it would destroy data the cache does not own.
  EXPECT_THROW(ModelCache::createDirectoryRobustly(temp / "precious/Models/repo", temp / "precious/Models"),
               fs::filesystem_error);
  EXPECT_EQ(readFile(temp / "precious"), "keep me");
}

TEST_F(ModelCacheTest, PurgeAndClearForgetRepositories) {
  bundle("repo/A.mlmodelc");
  ModelCache::purgeCorruptedCache(temp / "repo");
  EXPECT_FALSE(fs::exists(temp / "repo"));
  // Purging a folder that does not exist does nothing and logs nothing, so the log below still has
  // a single line.
  ModelCache::purgeCorruptedCache(temp / "never-there");
  EXPECT_EQ(logLines("DownloadUtils"),
            (std::vector<std::string>{"Successfully deleted corrupted cache at " + (temp / "repo").string()}));

  bundle("ls-eend/ami/x.mlmodelc");
  bundle("ls-eend/ch/y.mlmodelc");
  // Only the variant's own subfolder goes; its sibling under the shared ls-eend folder has to
  // survive.
  ModelHub::clearCache(Repo::lseendAmi, temp.path());
  EXPECT_FALSE(fs::exists(temp / "ls-eend/ami"));
  EXPECT_TRUE(fs::exists(temp / "ls-eend/ch"));
}

TEST_F(ModelCacheTest, ClearAllCachesRemovesBothCachesUnderHome) {
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  // Both caches are located through HOME. It must point into the temporary directory before
  // clearAllCaches runs, or the test would delete the real caches of whoever runs it.
  setenv("HOME", temp.path().c_str(), 1);
  writeFile(temp / "Library/Application Support/Corvane/Models/vad/a.bin", "x");
  writeFile(temp / ".cache/corvane/voices/v.bin", "x");
  // Another application's folder next to Corvane shows that the deletion goes no higher than its
  // own folders.
  writeFile(temp / "Library/Application Support/Other/keep.txt", "x");
  ModelHub::clearAllCaches();
  EXPECT_FALSE(fs::exists(temp / "Library/Application Support/Corvane/Models"));
  EXPECT_FALSE(fs::exists(temp / ".cache/corvane"));
  EXPECT_TRUE(fs::exists(temp / "Library/Application Support/Other/keep.txt"));
  ModelHub::clearAllCaches();  // nothing left: logged all the same
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "All model caches cleared"), 2);
  // The checks above are all EXPECTs, which carry on after a failure, so this line is reached and
  // later tests get the old home back.
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(CachePaths, RefusesPathsThatLeaveTheirFolder) {
  // A "." or ".." component is refused even where the path would end up inside, as with "a/./b"
  // and "a/..". Empty, absolute and doubled-slash paths are refused as well.
  for (const char* unsafe : {"", "/etc/passwd", "../up", "a/../../up", "a/./b", ".", "a//b", "..", "a/.."})
    EXPECT_THROW(safeRelativePath(unsafe), UnsafePathError) << unsafe;
  EXPECT_EQ(safeRelativePath("v3/fp16/Sortformer_v2.1.mlmodelc"), fs::path("v3/fp16/Sortformer_v2.1.mlmodelc"));
  EXPECT_EQ(safeRelativePath("dir/"), fs::path("dir"));
  // Dots matter only when they make up a whole component; within a longer name they are ordinary
  // characters.
  EXPECT_EQ(safeRelativePath("..hidden/x..y"), fs::path("..hidden/x..y"));
}
