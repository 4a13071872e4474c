#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Corvane/Diarizer/DiarizationDER.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Manager/OfflineDiarizerManager.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"
#include "Corvane/tests/support/OfflineDiarizerStandIns.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/ScopedEnv.hpp"

using namespace corvane;
namespace fs = std::filesystem;
namespace offline_standins = corvane::standin::offline;
using vesk::testing::logged;

namespace {

// Three voices, two of them overlapping twice.
const std::vector<offline_standins::Turn> threeVoiceMeeting = {
    {1, 0.5, 8.0}, {2, 7.0, 15.0}, {3, 15.5, 24.0}, {1, 24.0, 30.0}, {2, 29.0, 36.0}};

class OfflineDiarizerManagerTest : public corvane::testing::TemporaryHomeTest {
 protected:
  // Returns a manager that is ready to use. A test that needs one without models, or with altered
  // ones, constructs it directly.
  OfflineDiarizerManager manager(OfflineDiarizerConfig config = OfflineDiarizerConfig::default_()) {
    OfflineDiarizerManager result(std::move(config));
    result.initialize(offline_standins::loadModels(dir / "models"));
    return result;
  }
};

TEST_F(OfflineDiarizerManagerTest, DiarizesAThreeSpeakerRecordingWithOverlapIntoItsTurns) {
  OfflineDiarizerConfig config = OfflineDiarizerConfig::default_();
  config.postProcessing.exclusiveSegments = false;  // overlapped speech stays with both speakers
  config.exposeChunkEmbeddings = true;
  OfflineDiarizerManager diarizer = manager(config);
  // The recording runs two seconds past the last turn, so speech reported in the silent tail would
  // count as a false alarm.
  const DiarizationResult result = diarizer.process(offline_standins::recording(38.0, threeVoiceMeeting));

  std::vector<DERSpeakerSegment> reference, hypothesis;
  // The voices are named "1" to "3" here, while the diarizer chooses its own speaker names. The
  // error rate matches them up first, and the size of its mapping shows that all three voices
  // found a partner.
  for (const offline_standins::Turn& turn : threeVoiceMeeting)
    reference.push_back({std::to_string(turn.voice), turn.start, turn.end});
  for (const auto& segment : result.segments)
    hypothesis.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
  // Boundaries fall on the model's frames of 17 ms (0.2 % without a collar); a collar
  // of 0.1 s absorbs them.
  const DERResult der = DiarizationDER::compute(reference, hypothesis, 0.01, 0.1);
  EXPECT_EQ(der.der, 0.0) << "miss " << der.miss << " false alarm " << der.falseAlarm << " confusion " << der.confusion;
  EXPECT_EQ(der.mapping.size(), 3u);
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 3u);
  ASSERT_TRUE(result.chunkEmbeddings);
  EXPECT_FALSE(result.chunkEmbeddings->empty());
  ASSERT_TRUE(result.timings);
  EXPECT_GE(result.timings->postProcessingSeconds, 0);
  EXPECT_GT(result.timings->segmentationSeconds, 0);
}

TEST_F(OfflineDiarizerManagerTest, ReportsProgressPerWindowFromTheSegmentationThread) {
  OfflineDiarizerManager diarizer = manager();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const PreparedDiarization prepared =
      diarizer.prepare(offline_standins::recording(15.0, {{1, 0.0, 15.0}}),
                       [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
  // A window starts every 2 s while there is audio left: at 0, 2, ... 14 s for 15 s, which makes
  // 8, although the later ones reach past the end.
  ASSERT_EQ(progress.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(progress[i], std::make_pair(static_cast<std::int64_t>(i + 1), 8L));
  EXPECT_EQ(prepared.segmentationChunkCount(), 8);
  // The samples were passed in directly, so no time went into loading a file.
  EXPECT_EQ(prepared.audioLoadingSeconds, 0);
  EXPECT_GT(prepared.embeddingCount(), 0u);

  // Both callbacks append to the same vector, so the first run's entries have to go.
  progress.clear();
  diarizer.prepare(offline_standins::recording(1.0, {{1, 0.0, 1.0}}),
                   [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
  // One second is shorter than a window and still gives one complete report.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}}));
}

TEST_F(OfflineDiarizerManagerTest, AFailingStageEndsPrepareWithItsOwnError) {
  // The PLDA model answers nothing usable: the embedding stage fails, after the
  // segmentation stage has delivered every window.
  OfflineDiarizerModels models = offline_standins::loadModels(dir / "models");
  vesk::testing::OnnxGraph empty("empty-plda");
  // The input is the one the PLDA stage feeds, but the output is called "nothing" instead of rho.
  // The model therefore loads and runs, and the failure appears when its answer is read.
  empty.input("embeddings", vesk::testing::TensorType::Float, {"n", 256})
      .output("nothing", vesk::testing::TensorType::Float, {"n", 256});
  empty.node("Identity", {"embeddings"}, {"nothing"});
  models.pldaRhoModel = platform::ml::MLModel::load(vesk::testing::writeCompiledModel(dir / "empty.mlmodelc", empty));
  OfflineDiarizerManager diarizer(OfflineDiarizerConfig::default_());
  diarizer.initialize(models);
  // Declared outside the try block so that the count can be read after the exception.
  std::int64_t delivered = 0;
  try {
    diarizer.prepare(offline_standins::recording(20.0, {{1, 0.0, 20.0}}),
                     [&](std::int64_t done, std::int64_t) { delivered = done; });
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.message(), "PldaRho model did not produce rho output");
  }
  // 20 s at a step of 2 s make 10 windows. The last call reported all of them, so the embedding
  // failure did not cut segmentation short.
  EXPECT_EQ(delivered, 10);

  // Empty audio: segmentation's error, which also ended the embedding stage.
  try {
    // If the embedding stage kept waiting for windows that never come, this call would hang
    // instead of throwing.
    manager().prepare(std::vector<float>{});
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  }
}

TEST_F(OfflineDiarizerManagerTest, ClusteringRefusesWhatItCannotUse) {
  OfflineDiarizerManager without(OfflineDiarizerConfig::default_());
  // No initialize was called, so clustering has to refuse before it looks at the input.
  EXPECT_THROW(without.cluster(PreparedDiarization{}), OfflineDiarizationError);
  try {
    // This time the models are there, and the empty input itself is the reason for the error.
    manager().cluster(PreparedDiarization{});
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  }
  // Silence converted from a file: no speech, and the temporary file is gone. The temporary
  // folder is the test's own, so that other test programs' files cannot change the count.
  standin::writeWav(dir / "silence.wav", std::vector<float>(16000 * 3, 0.0f));
  // The folder has to exist before TMPDIR points to it, since the conversion writes its temporary
  // file there.
  fs::create_directory(dir / "tmp");
  const vesk::testing::ScopedEnv privateTemporaries("TMPDIR", (dir / "tmp").c_str());
  EXPECT_THROW(manager().process(dir / "silence.wav"), OfflineDiarizationError);
  // Checked after the exception, so the temporary file has to be removed on the failing path as
  // well.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(OfflineDiarizerManagerTest, UnassignedSpeakersAndFailedExportsLeaveTheResultSound) {
  // A local speaker the per-window assignment left without a speaker (-2) is no
  // public chunk embedding, and is exported with its -2.
  std::vector<TimedEmbedding> timed(3);
  for (std::size_t i = 0; i < 3; ++i) timed[i].speakerIndex = static_cast<std::int64_t>(i);
  const AppLogger logger("OfflineDiarizer");
  // Cluster 0 becomes "S1" and cluster 1 "S2", so public names count from 1. The entry with -2 is
  // dropped, and the last one keeps its own slot number 2.
  const auto chunks = OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0, -2, 1}, logger);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].speakerId, "S1");
  EXPECT_EQ(chunks[1].speakerId, "S2");
  EXPECT_EQ(chunks[1].speakerIndex, 2);
  // One assignment for three embeddings cannot be matched up, so nothing is published.
  EXPECT_TRUE(OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0}, logger).empty());
  // The export is more lenient than the public list: with two assignments for three embeddings it
  // still writes all three. The third is marked -1, which keeps "no assignment given" apart from
  // the -2 of "left unassigned".
  OfflineDiarizerManager::exportEmbeddings(timed, {0, -2}, dir / "short.json", logger);
  std::ifstream shortFile(dir / "short.json");
  const nlohmann::json exported = nlohmann::json::parse(shortFile);
  ASSERT_EQ(exported.size(), 3u);
  EXPECT_EQ(exported[1]["cluster"], -2);
  EXPECT_EQ(exported[2]["cluster"], -1);
  EXPECT_EQ(exported[2]["speakerIndex"], 2);

  // An earlier export is replaced; a file the diarizer did not write is kept, and so
  // is the diarization.
  OfflineDiarizerConfig config = OfflineDiarizerConfig::default_();
  config.export_.embeddingsPath = (dir / "short.json").string();
  const auto audio = offline_standins::recording(12.0, {{1, 0.0, 6.0}, {2, 6.0, 12.0}});
  manager(config).process(audio);
  std::ifstream replaced(dir / "short.json");
  // The embeddings exported above were given no values, so a filled array must come from this new
  // run.
  EXPECT_GT(nlohmann::json::parse(replaced)[0]["embedding256"].size(), 0u);
  std::ofstream(dir / "notes.json") << "my notes";
  config.export_.embeddingsPath = (dir / "notes.json").string();
  // The refused export must not cost the caller the result: both turns are still returned.
  EXPECT_EQ(manager(config).process(audio).segments.size(), 2u);
  std::ifstream notes(dir / "notes.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "my notes");
  EXPECT_FALSE(fs::exists(dir / "notes.json.partial"));
  // Nor is JSON of another shape, judged as it streams past.
  for (const std::string other : {R"([{"chunkIndex":0,"embedding256":[],"rho128":[]}])", R"({"chunkIndex":0})",
                                  R"([[{"chunkIndex":0,"embedding256":[],"rho128":[],"cluster":1}]])", "[1]"}) {
    // The samples lack the cluster key, are an object instead of an array, nest the array one
    // level too deep, or hold a bare number. Looking for the right key names alone would let the
    // nested one pass.
    std::ofstream(dir / "other.json") << other;
    // Called directly, the export throws. The process call above met the same kind of refusal and
    // still returned its segments.
    EXPECT_THROW(OfflineDiarizerManager::exportEmbeddings(timed, {0, -2}, dir / "other.json", logger),
                 OfflineDiarizationError)
        << other;
  }
  std::ofstream(dir / "empty.json") << "[]";
  // An empty array holds no entry of a foreign shape, so it is accepted as an earlier export and
  // must not throw.
  OfflineDiarizerManager::exportEmbeddings(timed, {0, -2}, dir / "empty.json", logger);
}

TEST_F(OfflineDiarizerManagerTest, ModelPreparationKeepsTheCacheWhenAFreshDownloadCannotHelp) {
  const fs::path root = dir / "root";
  offline_standins::writeModels(root / "speaker-diarization");
  OfflineDiarizerManager diarizer(OfflineDiarizerConfig::default_());
  // Offline mode is set for the whole process, not for one manager, and the rest of this test
  // relies on it.
  ModelHub::setOfflineMode(true);
  diarizer.prepareModels(root);
  EXPECT_TRUE(diarizer.models());
  // The same manager already holds its models, so this call returns early and leaves the log line
  // checked next.
  diarizer.prepareModels(root);
  EXPECT_TRUE(logged("OfflineDiarizer", "Offline diarizer models already prepared; skipping load"));

  // Offline, a broken parameters file fails the load; the cache is not purged.
  std::ofstream(root / "speaker-diarization" / "plda-parameters.json") << "{}";
  // A new manager is needed here, because the first one would skip the load and never read the
  // broken file.
  OfflineDiarizerManager offline(OfflineDiarizerConfig::default_());
  EXPECT_THROW(offline.prepareModels(root), OfflineDiarizationError);
  EXPECT_FALSE(offline.models());
  // Purging would be a pure loss here: offline, nothing could replace the folder.
  EXPECT_TRUE(fs::exists(root / "speaker-diarization" / "Segmentation.mlmodelc"));

  // A forced reload that fails keeps the models the manager had.
  EXPECT_THAT(
      [&] { diarizer.prepareModels(root, std::nullopt, true); },
      ::testing::Throws<DownloadError>(::testing::Property(&DownloadError::kind, DownloadError::Kind::modelMissing)));
  EXPECT_TRUE(diarizer.models());
  // The force flag did remove the cached folder before the download was refused, so what remains
  // are the models held in memory.
  EXPECT_FALSE(fs::exists(root / "speaker-diarization"));
}

}  // namespace
