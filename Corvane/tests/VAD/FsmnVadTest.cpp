/*
 * Runs the FSMN voice detector on scripted models, so the audio itself sets the silence
 * probability of each 10 ms frame, and checks the segments found, in milliseconds. Data flows from
 * a folder of model files through load into a manager, whose detect call turns samples into
 * segments. The fixture's tests share one manager, so a detect call must leave nothing behind that
 * changes the next one. The remaining tests vary the model files and therefore load from folders
 * of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/VAD/FsmnVadManager.hpp"
#include "Corvane/tests/VAD/FsmnStandIns.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {

// GoogleTest finds this printer through the namespace of its argument, so it must stay in corvane
// itself. Inside the unnamed namespace below it would not be found, and a failed comparison would
// print raw bytes instead of times.
void PrintTo(const FsmnVadSegment& segment, std::ostream* out) {
  *out << "(" << segment.startMs << ", " << segment.endMs << ")";
}

namespace {

using standin::framesAudio;
using standin::FsmnStandInOptions;
using Segments = std::vector<FsmnVadSegment>;
using vesk::testing::TempDir;
using vesk::testing::TensorType;

class FsmnVadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    standin::writeFsmnStandIns(folder_->path());
    manager_ = std::make_unique<FsmnVadManager>(FsmnVadModels::load(folder_->path()));
  }
  // The manager is released first, so the folder its models came from outlives it.
  static void TearDownTestSuite() {
    manager_.reset();
    folder_.reset();
  }
  static inline std::unique_ptr<TempDir> folder_;
  static inline std::unique_ptr<FsmnVadManager> manager_;
};

TEST_F(FsmnVadTest, FramesVoteSpeechInAndOut) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, float>> runs;  // (frames, silence probability)
    Segments expected;
  };
  // In the first case speech begins at frame 30 (300 ms) but is reported from 90 ms, 21 frames
  // earlier; it stops at frame 130 and the segment ends at 1,430 ms, 13 frames later. The same
  // offsets turn frames 3,000 to 3,099 into 29,790 and 31,130 ms. Back-dating stops at the start
  // of the audio, hence the segments that begin at 0.
  const Case cases[] = {
      {"speech is back-dated and ends after the run", {{30, 0.9f}, {100, 0.1f}, {100, 0.9f}}, {{90, 1430}}},
      {"fourteen votes are not enough", {{14, 0.1f}}, {}},
      {"fifteen are, closed at the end", {{15, 0.1f}}, {{0, 150}}},
      {"a probability of exactly 0.2 votes speech", {{15, 0.2f}}, {{0, 150}}},
      {"the end lies 70 frames before the run completes", {{50, 0.1f}, {85, 0.9f}}, {{0, 630}}},
      // The cut at 60 s closes the first segment at frame 6,000; the next one starts there.
      {"segments cut at the maximum do not overlap", {{6100, 0.1f}}, {{0, 60000}, {60000, 61000}}},
      // Frames 3,000 to 3,099 cross the first piece's end (frame 3,052): stitched without a gap.
      {"speech across the piece boundary", {{3000, 0.9f}, {100, 0.1f}, {3000, 0.9f}}, {{29790, 31130}}},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(manager_->detect(framesAudio(testCase.runs)), testCase.expected) << testCase.what;
}

TEST_F(FsmnVadTest, StitchingStopsAtAPieceTooShortToAddFrames) {
  // 488,400 samples: the second piece starts at frame 3,050 and holds 2 frames, which
  // the overlap already covers.
  std::vector<float> audio = framesAudio({{3052, 0.1f}});
  // 3,052 frames are 488,320 samples. The 80 added here are half a frame, which the preprocessor
  // drops, so the speech still ends at 30,520 ms.
  audio.resize(488400, 0.1f);
  EXPECT_EQ(manager_->detect(audio), (Segments{{0, 30520}}));
  EXPECT_TRUE(manager_->detect(std::vector<float>{}).empty());
}

TEST(FsmnVadModelsTest, OutputsAreReadByTheirOwnTypeAndCheckedForShape) {
  struct Case {
    const char* what;
    FsmnStandInOptions options;
    const char* error;  // nullptr: the usual segment
    // True when the mismatch shows in the model's declared outputs, so that load itself must
    // refuse it. A wrong frame count depends on the audio and appears only in detect.
    bool atLoad = false;
  };
  const Case cases[] = {
      {"half-precision features and scores",
       {"features", TensorType::Float16, "scores", TensorType::Float16, 0},
       nullptr},
      {"no features",
       {"frames", TensorType::Float, "scores", TensorType::Float, 0},
       "The model fsmn-vad/FsmnVadPreprocessor.mlmodelc does not fit what this build feeds it and reads from it: it "
       "has no output \"features\" (Float32 [1, frames, 400]) (each model's tensors: docs/model-bundles.md).",
       true},
      {"no scores",
       {"features", TensorType::Float, "logits", TensorType::Float, 0},
       "The model fsmn-vad/FsmnVad.mlmodelc does not fit what this build feeds it and reads from it: it has no "
       "output \"scores\" (Float32 [1, frames, classes]) (each model's tensors: docs/model-bundles.md).",
       true},
      {"scores for fewer frames than the features",
       {"features", TensorType::Float, "scores", TensorType::Float, 100},
       "ASR processing failed: FSMN-VAD scorer produced `scores` of shape [1, 100, 2] for 230 frames"},
  };
  // 30 + 100 + 100 = 230 frames, the count named in the last case's message, where the scorer
  // answers for 100 of them.
  const std::vector<float> audio = framesAudio({{30, 0.9f}, {100, 0.1f}, {100, 0.9f}});
  for (const auto& testCase : cases) {
    TempDir folder;
    standin::writeFsmnStandIns(folder.path(), testCase.options);
    if (testCase.atLoad) {
      try {
        FsmnVadModels::load(folder.path());
        // Records the failure without leaving the test, so the remaining cases still run.
        ADD_FAILURE() << testCase.what << ": loaded";
      } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::incompatibleModel) << testCase.what;
        EXPECT_STREQ(error.what(), testCase.error) << testCase.what;
      }
      continue;
    }
    FsmnVadManager manager(FsmnVadModels::load(folder.path()));
    if (!testCase.error) {
      EXPECT_EQ(manager.detect(audio), (Segments{{90, 1430}})) << testCase.what;
      continue;
    }
    try {
      manager.detect(audio);
      ADD_FAILURE() << testCase.what << ": no error";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed) << testCase.what;
      EXPECT_STREQ(error.what(), testCase.error) << testCase.what;
    }
  }
}

// The folder is filled step by step, and each failed load must name the first model it still
// lacks: the preprocessor, then the scorer.
TEST(FsmnVadModelsTest, ModelsLoadCompiledOrFromPackagesAndMissingOnesAreNamed) {
  TempDir folder;
  EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
  try {
    FsmnVadModels::load(folder.path());
    FAIL() << "loaded from an empty folder";
  } catch (const ASRError& error) {
    EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
  }

  // Packages are compiled elsewhere: nothing is written into the folder.
  vesk::testing::writeModelPackage(folder / "FsmnVadPreprocessor.mlpackage", standin::fsmnPreprocessorGraph());
  try {
    FsmnVadModels::load(folder.path());
    FAIL() << "loaded without a scorer";
  } catch (const ASRError& error) {
    EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
  }
  vesk::testing::writeModelPackage(folder / "FsmnVad.mlpackage", standin::fsmnScorerGraph());
  FsmnVadManager manager(FsmnVadModels::load(folder.path()));
  EXPECT_EQ(manager.detect(framesAudio({{15, 0.1f}})), (Segments{{0, 150}}));
  // Packages can be loaded but do not count as existing models: modelsExist stays false even with
  // both in place.
  EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
  // Just the two packages are left in the folder, so loading put no compiled copy beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

}  // namespace
}  // namespace corvane
