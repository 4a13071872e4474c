/*
 * Exercises LS-EEND diarization from its parts up to whole recordings: the model metadata, a
 * single prediction over carried state, the provider that cuts audio into chunks, and the diarizer
 * that turns predictions into a speaker timeline. The fixture writes small models into a temporary
 * folder, runs them on the CPU and feeds them a synthetic recording whose speaker turns are known.
 * Samples become mel frames, then chunks, then timeline frames, and many checks pin the exact
 * count at one of these stages. Streams are finalized before their timelines are compared with the
 * turns, since audio short of a whole chunk otherwise stays pending.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "Corvane/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/tests/Diarizer/EndToEnd/EndToEndTestSupport.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

namespace e2e = corvane::standin::endtoend;
using corvane::testing::allSegments;
using corvane::testing::frameAgreement;

// The LS-EEND stand-in's output lags the timeline by its warm-up frames.
constexpr std::int64_t lseendLag = -2;

// A key may come in either spelling and an unknown one is ignored, but a missing required key
// throws instead of falling back to a default.
TEST(LSEENDMetadata, SnakeOrCamelCaseAndDerivedSizes) {
  const LSEENDMetadata metadata = e2e::lseendMetadata();
  EXPECT_EQ(LSEENDMetadata::fromJson(metadata.toJson()), metadata);
  nlohmann::json snake = nlohmann::json::parse(metadata.toJson());
  snake["chunk_size"] = snake["chunkSize"];
  snake.erase("chunkSize");
  snake["unknown_key"] = 1;
  EXPECT_EQ(LSEENDMetadata::fromJson(snake.dump()), metadata);
  snake.erase("nHeads");
  EXPECT_THROW(LSEENDMetadata::fromJson(snake.dump()), nlohmann::json::exception);

  EXPECT_EQ(metadata.melFrames(), 105);
  // The FFT size is the window rounded up to a power of two: 400 gives 512, while 512 and 1 are
  // already powers and stay. Zero stays zero and must not be rounded up to 1.
  for (auto [window, size] : std::vector<std::pair<int, int>>{{400, 512}, {512, 512}, {1, 1}, {0, 0}}) {
    LSEENDMetadata m = metadata;
    m.winLength = window;
    EXPECT_EQ(m.nFFT(), size);
  }
  LSEENDMetadata headless = metadata;
  // validate() judges values rather than presence, so zero heads raises the module's own error,
  // not the JSON exception that a missing key gives.
  headless.nHeads = 0;
  EXPECT_THROW(headless.validate(), LSEENDError);
}

class LSEENDTest : public ::testing::Test {
 protected:
  // Writes a new model on each call, numbered by count so that two models in one test never share
  // a folder. With failFrom set, predictions fail from that index on, counted from zero.
  std::shared_ptr<LSEENDModel> model(std::optional<int> failFrom = std::nullopt) {
    return std::make_shared<LSEENDModel>(
        e2e::writeLseendModel(dir / ("m" + std::to_string(++count) + ".mlmodelc"), metadata, failFrom),
        platform::ml::MLComputeUnits::cpuOnly);
  }
  vesk::testing::TempDir dir;
  int count = 0;
  const LSEENDMetadata metadata = e2e::lseendMetadata();
  // One second of silence first, so that the normalization has a floor to stand on.
  const std::vector<e2e::Turn> turns = [] {
    std::vector<e2e::Turn> shifted;
    for (e2e::Turn turn : corvane::testing::meetingTurns())
      shifted.push_back({turn.speaker, turn.start + 1, turn.end + 1});
    return shifted;
  }();
  const double seconds = corvane::testing::meetingSeconds + 1;
  // Members are initialized in declaration order, so turns and seconds must stay above this line.
  // Both carry the same extra second: without it in seconds, the shifted turns could run past the
  // end of the recording.
  const std::vector<float> meeting = e2e::recording(seconds, turns);
};

TEST_F(LSEENDTest, ModelPredictionsDropTheWarmUp) {
  const auto loaded = model();
  EXPECT_EQ(loaded->metadata(), metadata);
  LSEENDInput input(metadata);
  const std::vector<float> mel(static_cast<std::size_t>(metadata.melFrames() * 128), 0.0f);
  // The leading zeros of the mask are what loadInputs counts as warm-up: three zeros in ten
  // entries leave 7 frames of 4 speakers, 28 values.
  std::vector<float> mask(10, 1.0f);
  mask[0] = mask[1] = mask[2] = 0;
  input.loadInputs(mel, mask);
  EXPECT_EQ(input.warmupFrames, 3);
  EXPECT_EQ(loaded->predict(input).size(), 7u * 4);
  // With the whole chunk as warm-up there is nothing to return, yet the model must still run,
  // because the next chunk depends on the state it leaves.
  input.warmupFrames = 10;
  EXPECT_TRUE(loaded->predict(input).empty());
  EXPECT_EQ(input.state().encRetScale->value(0), 2.0);  // both predictions updated the state
  // Rows lie 16 floats apart although only 4 speakers are read from each, so the output has to be
  // walked by its strides and not as one packed block.
  EXPECT_EQ(input.outputProbs()->strides()[1], 16);

  // The copy must own its arrays. If it shared them with the input, the next prediction would move
  // its value on from 2.0.
  const LSEENDState copy = input.state().copy();
  loaded->predict(input);
  EXPECT_EQ(copy.encRetScale->value(0), 2.0);
  try {
    // One float short of 105 frames of 128 bands: 13439 instead of 13440.
    input.loadInputs(std::span(mel).first(mel.size() - 1), mask);
    FAIL();
  } catch (const LSEENDError& error) {
    EXPECT_EQ(error.message(), "Input size mismatch: new=13439 expected=13440");
  }

  // A model that runs but carries no metadata at all, so the load can only fail on the absent
  // config entry.
  vesk::testing::OnnxGraph plain;
  plain.input("x", vesk::testing::TensorType::Float, {1}).output("y", vesk::testing::TensorType::Float, {1});
  plain.node("Identity", {"x"}, {"y"});
  try {
    LSEENDModel(vesk::testing::writeCompiledModel(dir / "plain.mlmodelc", plain),
                platform::ml::MLComputeUnits::cpuOnly);
    FAIL();
  } catch (const LSEENDError& error) {
    EXPECT_EQ(error.message(), "No `config` found in model metadata");
  }
}

TEST_F(LSEENDTest, AModelThatDoesNotFitItsOwnDescriptionFailsTheLoadNamingItsTensor) {
  // Built with two decoder layers, described as having one.
  LSEENDMetadata built = metadata;
  // The extra layer shows up in the first dimension of dec_kv, 2 where the description implies 1.
  built.decNLayers = 2;
  const auto folder = e2e::writeLseendModel(dir / "two-layers.mlmodelc", built, std::nullopt, metadata);
  try {
    LSEENDModel(folder, platform::ml::MLComputeUnits::cpuOnly);
    FAIL() << "a model that does not fit its description must be refused at load";
  } catch (const DownloadError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The model two-layers.mlmodelc does not fit what this build feeds it and reads from it: its \"dec_kv\" "
              "(Float32 [1, 4, 2, 8, 8]) has the shape [2, 4, 2, 8, 8] (each model's tensors: "
              "docs/model-bundles.md).");
  }
}

TEST_F(LSEENDTest, ProviderCutsChunksWithContextAndRollsBack) {
  LSEENDFeatureProvider provider(metadata);
  // A new provider already holds left context, 256 samples and 7 mel frames, which counts as
  // unread but does not make a chunk.
  EXPECT_EQ(provider.readyChunks(), 0);
  EXPECT_EQ(provider.audioUnreadFloats(), 256);
  EXPECT_EQ(provider.melUnreadFloats(), 7 * 128);
  EXPECT_FALSE(provider.emitNextChunk());
  // An audio chunk is 16,000 samples with 352 of context, 256 of which are there.
  provider.enqueueAudio(std::vector<float>(16095, 0.1f), std::nullopt, true);
  // 256 + 16,095 samples is 16,351, one short of the 16,352 needed, so no mel frames are made yet.
  // The single sample that follows completes the chunk and yields 100 frames at once.
  EXPECT_EQ(provider.melUnreadFloats(), 7 * 128);
  provider.enqueueAudio(std::vector<float>(1, 0.1f), std::nullopt, true);
  EXPECT_EQ(provider.melUnreadFloats(), (7 + 100) * 128);
  // Taken with 107 mel frames and 352 samples unread. The audio and the two chunks that follow
  // must leave no trace after the rollback.
  const auto snapshot = provider.takeSnapshot();
  provider.enqueueAudio(e2e::recording(3, {{1, 0, 3}}), std::nullopt, true);
  LSEENDInput* first = provider.emitNextChunk();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->warmupFrames, 2);
  EXPECT_EQ(first->decoderMask()->value(1), 0.0);
  EXPECT_EQ(first->decoderMask()->value(2), 1.0);
  // The first normalized frame of a stream is all zero (after the left context).
  EXPECT_EQ(first->melFeatures()->value({0, 7, 40}), 0.0);
  LSEENDInput* second = provider.emitNextChunk();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->warmupFrames, 0);

  provider.rollback(snapshot, false);
  EXPECT_EQ(provider.melUnreadFloats(), (7 + 100) * 128);
  // The audio chunk took 16,000 of its 16,352 samples; the other 352 stay as context for the next
  // one.
  EXPECT_EQ(provider.audioUnreadFloats(), 352);
  provider.drainRightContextWithSilence(true);
  EXPECT_LT(provider.audioUnreadFloats(), 16352);
  provider.reset();
  EXPECT_EQ(provider.audioUnreadFloats(), 256);
  EXPECT_EQ(provider.melUnreadFloats(), 7 * 128);
}

TEST_F(LSEENDTest, AStreamComesOutAsItsKnownSpeakersWhateverThePieces) {
  LSEENDDiarizer whole(model(), std::nullopt);
  EXPECT_EQ(*whole.numSpeakers(), 4);
  EXPECT_EQ(*whole.targetSampleRate(), 16000);
  // The frame length is a float, so the expected rate widens 0.1f to double first. A plain 10.0
  // would differ by more than this comparison allows.
  EXPECT_DOUBLE_EQ(*whole.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
  EXPECT_FALSE(whole.process(std::span(meeting).first(16000)));  // not a whole chunk yet
  whole.process(std::span(meeting).subspan(16000));
  whole.finalizeSession();
  EXPECT_FALSE(whole.finalizeSession());
  EXPECT_GE(frameAgreement(*whole.timeline(), turns, seconds, lseendLag), 0.99);

  std::mt19937 random(5);
  std::uniform_int_distribution<std::size_t> size(1, 9000);
  LSEENDDiarizer pieces(model(), std::nullopt);
  for (std::size_t at = 0; at < meeting.size();) {
    // The cap makes the last piece end exactly at the end of the recording, and each piece holds
    // at least one sample, so the loop always advances.
    const std::size_t n = std::min(size(random), meeting.size() - at);
    pieces.process(std::span(meeting).subspan(at, n));
    at += n;
  }
  pieces.finalizeSession();
  EXPECT_EQ(allSegments(*pieces.timeline()), allSegments(*whole.timeline()));

  std::vector<std::int64_t> last;
  // Runs on a diarizer that has already finished a stream, so equal segments also show that
  // nothing of that stream leaks into the new one.
  const auto timeline = pieces.processComplete(meeting, std::nullopt, std::nullopt, true,
                                               [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                 last = {done, total, chunks};
                                               });
  EXPECT_EQ(allSegments(*timeline), allSegments(*whole.timeline()));
  // The callback overwrites last each time. Three entries prove that it ran at least once before
  // done and total are compared.
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0], last[1]);
}

TEST_F(LSEENDTest, WithoutAModelNothingRuns) {
  LSEENDDiarizer diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  // Empty audio is accepted even without a model; a single sample is enough to throw.
  diarizer.addAudio(std::vector<float>{});
  EXPECT_THROW(diarizer.addAudio(std::vector<float>{0.1f}), LSEENDError);
  EXPECT_THROW(diarizer.process(), LSEENDError);
  EXPECT_THROW(diarizer.finalizeSession(), LSEENDError);
  EXPECT_THROW(diarizer.enrollSpeaker(meeting), LSEENDError);
  EXPECT_FALSE(diarizer.numSpeakers());
  diarizer.initialize(model());
  EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_THROW(diarizer.processComplete(meeting), LSEENDError);
}

TEST_F(LSEENDTest, AFailedPredictionKeepsTheChunksBeforeIt) {
  // Five seconds hold four ready chunks, and index 3 is the fourth prediction, so exactly three
  // succeed before the throw.
  LSEENDDiarizer diarizer(model(3), std::nullopt);
  EXPECT_ANY_THROW(diarizer.process(std::span(meeting).first(5 * 16000)));
  // Three chunks of 10 frames reached the timeline, less the two warm-up frames.
  EXPECT_EQ(diarizer.numFramesProcessed(), 28);
}

TEST_F(LSEENDTest, AnUnreadableFileLeavesTheStreamAsItWas) {
  LSEENDDiarizer diarizer(model(), std::nullopt);
  diarizer.process(std::span(meeting).first(5 * 16000));
  const auto before = allSegments(*diarizer.timeline());
  ASSERT_FALSE(before.empty());
  EXPECT_ANY_THROW(diarizer.processComplete(dir / "missing.wav"));
  EXPECT_EQ(allSegments(*diarizer.timeline()), before);
  // A fifth chunk would need 256 + 80,000 samples of audio to reach 80,352, and 5 s fall 96 short
  // of what is missing.
  EXPECT_EQ(diarizer.numFramesProcessed(), 38);  // four whole chunks, less the warm-up
}

TEST_F(LSEENDTest, EnrollmentNamesTheVoicesSlotOrChangesNothing) {
  LSEENDDiarizer diarizer(model(), std::nullopt);
  // Speaker 1 talks from second 1 to 3, after a second of silence. The slot is found from the
  // voice, so the index must be 1 although nobody was enrolled before.
  const std::vector<float> hostVoice = e2e::recording(3, {{1, 1, 3}});
  const auto host = diarizer.enrollSpeaker(hostVoice, std::nullopt, "Host");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->index(), 1);
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  EXPECT_FALSE(diarizer.timeline()->hasSegments());

  diarizer.process(std::span(meeting).first(5 * 16000));
  // Enrollment runs audio through the same model as the stream, so a refused attempt has to
  // restore both the segments and the frame count taken here.
  const auto snapshot = allSegments(*diarizer.timeline());
  const auto frames = diarizer.numFramesProcessed();
  // Silence, or a named slot that may not be renamed: everything stays.
  EXPECT_FALSE(diarizer.enrollSpeaker(std::vector<float>(48000, 0.0f), std::nullopt, "Nobody"));
  EXPECT_FALSE(diarizer.enrollSpeaker(hostVoice, std::nullopt, "Guest"));
  EXPECT_EQ(allSegments(*diarizer.timeline()), snapshot);
  EXPECT_EQ(diarizer.numFramesProcessed(), frames);
  EXPECT_EQ(host->name(), "Host");
  // The stream goes on as if nothing had been tried.
  diarizer.process(std::span(meeting).subspan(5 * 16000));
  diarizer.finalizeSession();
  // The slot still holds the speaker handed out at enrollment, so a caller may keep that object
  // while the stream runs.
  EXPECT_EQ(diarizer.timeline()->speakers().at(1), host);
  EXPECT_GE(host->numSpeechFrames(), 20);  // its 2.5 s turn

  // The last argument permits replacing a name already given; without it the same call was refused
  // above.
  const auto renamed = diarizer.enrollSpeaker(hostVoice, std::nullopt, "Guest", true);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name(), "Guest");
}

}  // namespace
