/*
 * Runs the streaming Sortformer diarizer on synthetic recordings with known turns, using small
 * generated models on the CPU. Audio is buffered until a chunk of 6 frames and its look-ahead of 7
 * are there; the chunk's frames are then final, while the look-ahead frames stay tentative until
 * later audio or finalizeSession() settles them. A speaker cache and a FIFO carry context from
 * chunk to chunk, so tests of failure and enrollment compare that state as well as the timeline.
 * After finalizeSession() the stream takes no more audio until reset().
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Corvane/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/tests/Diarizer/EndToEnd/EndToEndTestSupport.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using corvane::testing::allSegments;
using corvane::testing::frameAgreement;
using corvane::testing::meetingSeconds;
using corvane::testing::meetingTurns;

namespace {

namespace e2e = corvane::standin::endtoend;

// Supplies diarizers with their own model and one shared recording, so tests can run several
// diarizers over the same input and compare the results.
class SortformerDiarizerTest : public ::testing::Test {
 protected:
  // The same config shapes both the diarizer and the model written for it, so they agree unless
  // options say otherwise. The counter gives each model its own path within the test.
  std::unique_ptr<SortformerDiarizer> makeDiarizer(const e2e::SortformerStandInOptions& options = {},
                                                   SortformerConfig config = SortformerConfig::default_()) {
    auto diarizer = std::make_unique<SortformerDiarizer>(config);
    diarizer->initialize(
        e2e::writeSortformerModel(dir / ("model" + std::to_string(++models) + ".mlpackage"), config, options),
        platform::ml::MLComputeUnits::cpuOnly);
    return diarizer;
  }

  vesk::testing::TempDir dir;
  int models = 0;
  const std::vector<float> meeting = e2e::recording(meetingSeconds, meetingTurns());
};

TEST_F(SortformerDiarizerTest, AWholeRecordingComesOutAsItsKnownSpeakers) {
  auto diarizer = makeDiarizer();
  std::vector<std::array<std::int64_t, 3>> progress;
  const auto timeline = diarizer->processComplete(meeting, std::nullopt, std::nullopt, true,
                                                  [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                    progress.push_back({done, total, chunks});
                                                  });
  EXPECT_GE(frameAgreement(*timeline, meetingTurns(), meetingSeconds), 0.99);
  EXPECT_EQ(timeline->speakers().size(), 4u);
  ASSERT_FALSE(progress.empty());
  // The first report covers only the frames that became final: 6 frames of 8 mel frames, each 160
  // samples, is 7,680. The look-ahead has been read by then but does not count as done.
  EXPECT_EQ(progress[0], (std::array<std::int64_t, 3>{7680, 208000, 1}));
  EXPECT_EQ(progress.back()[0], 208000);  // the last chunk takes the recording to its end
  // Every mel frame of the recording (13 s: 1301) is diarized: 163 frames of 8.
  EXPECT_EQ(diarizer->numFramesProcessed(), 163);
  EXPECT_EQ(timeline->numFinalizedFrames(), 163);
}

// How callers slice the audio must not show in the result, so both the segments and the frame
// count are compared with those of a single buffer.
TEST_F(SortformerDiarizerTest, PiecesOfAnySizeGiveTheSegmentsOfOneBuffer) {
  auto whole = makeDiarizer();
  whole->addAudio(meeting);
  whole->process();
  whole->finalizeSession();
  EXPECT_GE(frameAgreement(*whole->timeline(), meetingTurns(), meetingSeconds), 0.99);

  std::mt19937 random(17);
  for (int trial = 0; trial < 3; ++trial) {
    auto pieces = makeDiarizer();
    // The first trial uses pieces of at most 400 samples, far less than a chunk, so many calls
    // only buffer. The others go up to 20,000, where one call can complete more than one chunk.
    std::uniform_int_distribution<std::size_t> size(1, trial == 0 ? 400 : 20000);
    for (std::size_t at = 0; at < meeting.size();) {
      const std::size_t count = std::min(size(random), meeting.size() - at);
      pieces->process(std::span(meeting).subspan(at, count));
      at += count;
    }
    // Without this the tail that never filled a chunk would be missing, and the comparison with
    // the finalized whole would fail.
    pieces->finalizeSession();
    EXPECT_EQ(allSegments(*pieces->timeline()), allSegments(*whole->timeline()));
    EXPECT_EQ(pieces->numFramesProcessed(), whole->numFramesProcessed());
  }
}

TEST_F(SortformerDiarizerTest, AChunkRunsOnceItsLookAheadIsThere) {
  auto diarizer = makeDiarizer();
  const std::vector<float> audio = e2e::recording(2, {{1, 0, 2}});
  // One sample short of the 16,680 that the first chunk and its look-ahead take.
  diarizer->addAudio(std::span(audio).first(16679));
  EXPECT_FALSE(diarizer->process());
  const auto update = diarizer->process(std::span(audio).subspan(16679, 1));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->chunkResult.startFrame, 0);
  // Only the chunk's own 6 frames are final. The 7 tentative ones are its look-ahead and are not
  // counted as processed.
  EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
  EXPECT_EQ(diarizer->numFramesProcessed(), 6);
}

TEST_F(SortformerDiarizerTest, FinalizingEndsTheStream) {
  auto diarizer = makeDiarizer();
  // Finalizing an empty stream, even twice, gives no update and does not throw.
  EXPECT_FALSE(diarizer->finalizeSession());
  EXPECT_FALSE(diarizer->finalizeSession());

  diarizer->reset();
  // 1.3 s: one chunk with its look-ahead, then the rest once the stream ends.
  const std::vector<float> audio = e2e::recording(1.3, {{3, 0, 1.3}});
  diarizer->process(audio);
  // 1.3 s is 20,800 samples. The first chunk needs 16,680 and the second 7,680 more, 24,360 in
  // total, so one chunk runs.
  EXPECT_EQ(diarizer->numFramesProcessed(), 6);
  const auto last = diarizer->finalizeSession();
  ASSERT_TRUE(last);
  EXPECT_EQ(diarizer->numFramesProcessed(), 17);  // ceil(131 mel frames / 8)
  EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);

  vesk::testing::LogCapture log("SortformerDiarizerPipeline");
  // Late audio is dropped with a warning, and three attempts in a row must log it only once.
  diarizer->addAudio(audio);
  diarizer->addAudio(audio);
  EXPECT_FALSE(diarizer->process(audio));
  EXPECT_EQ(vesk::testing::countLinesStartingWith("SortformerDiarizerPipeline", "Audio added after finalizeSession"),
            1);
  diarizer->reset();
  diarizer->addAudio(audio);
  // Passing again shows that reset() reopens the stream: 20,800 samples are enough for a chunk.
  EXPECT_TRUE(diarizer->process());
}

TEST_F(SortformerDiarizerTest, ARecordingShorterThanOneChunkIsDiarized) {
  auto diarizer = makeDiarizer();
  const auto timeline = diarizer->processComplete(e2e::recording(0.5, {{1, 0, 0.5}}));
  // 51 / 8 is 6.4, rounded up to 7, so the last partly filled frame is kept.
  EXPECT_EQ(timeline->numFinalizedFrames(), 7);  // 51 mel frames
  ASSERT_TRUE(timeline->speakers().contains(1));
  EXPECT_GE(timeline->speakers().at(1)->numSpeechFrames(), 5);
  // The same diarizer is used again, so speaker 1 from the recording before must be gone.
  EXPECT_TRUE(diarizer->processComplete(std::vector<float>{})->speakers().empty());
}

TEST_F(SortformerDiarizerTest, WithoutModelsNothingRuns) {
  SortformerDiarizer diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  // Audio is accepted and buffered without models; the error comes only when something has to run.
  diarizer.addAudio(meeting);
  EXPECT_THROW(diarizer.process(), SortformerError);
  EXPECT_THROW(diarizer.finalizeSession(), SortformerError);
  EXPECT_THROW(diarizer.processComplete(meeting), SortformerError);
  EXPECT_THROW(diarizer.enrollSpeaker(meeting), SortformerError);
  // An empty recording is turned down before the models are looked at, so this returns nothing
  // where the call above throws.
  EXPECT_FALSE(diarizer.enrollSpeaker(std::vector<float>{}));
  // The frame rate comes from the configuration and is known before any model is loaded.
  EXPECT_DOUBLE_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.08f));

  auto loaded = makeDiarizer();
  loaded->cleanup();
  EXPECT_FALSE(loaded->isAvailable());
  EXPECT_THROW(loaded->process(), SortformerError);
}

TEST_F(SortformerDiarizerTest, AFailedChunkKeepsTheFramesOfTheChunksBeforeIt) {
  // The third chunk of a stream finds 12 rows in the FIFO and fails.
  auto diarizer = makeDiarizer({.failFromFifoRows = 12});
  // 40,000 samples are enough for a third chunk, which needs 16,680 + 2 * 7,680 = 32,040, so the
  // failure is really reached.
  const std::vector<float> audio = e2e::recording(2.5, {{0, 0, 2.5}});
  EXPECT_ANY_THROW(diarizer->process(audio));
  // Two chunks of 6 frames got through. The 7 tentative frames are the look-ahead of the second,
  // and the FIFO still has the 12 rows that went into the failed run.
  EXPECT_EQ(diarizer->numFramesProcessed(), 12);
  EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
  EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 7);
  EXPECT_EQ(diarizer->state().fifoLength(), 12);
  // The failed chunk is still pending.
  EXPECT_ANY_THROW(diarizer->process());
  EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
}

TEST_F(SortformerDiarizerTest, AnEnrolledVoiceKeepsItsNameInLaterAudio) {
  auto diarizer = makeDiarizer();
  const auto guest = diarizer->enrollSpeaker(e2e::recording(2, {{2, 0, 2}}), std::nullopt, "Guest");
  ASSERT_TRUE(guest);
  EXPECT_EQ(guest->index(), 2);
  EXPECT_EQ(guest->name(), "Guest");
  // Enrollment clears the timeline and the frame count but keeps the FIFO and cache, since these
  // are what lets the model recognize the voice later.
  EXPECT_FALSE(diarizer->timeline()->hasSegments());
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  EXPECT_GT(diarizer->state().fifoLength() + diarizer->state().spkcacheLength(), 0);

  const auto timeline = diarizer->processComplete(meeting);
  // processComplete() must keep the enrolled speaker in its slot and add the meeting's speech to
  // that same object.
  EXPECT_EQ(timeline->speakers().at(2), guest);
  EXPECT_EQ(guest->name(), "Guest");
  EXPECT_GT(guest->numSpeechFrames(), 15);
  EXPECT_GE(frameAgreement(*timeline, meetingTurns(), meetingSeconds), 0.99);
}

TEST_F(SortformerDiarizerTest, AFailedEnrollmentLeavesTheDiarizerAsItWas) {
  auto diarizer = makeDiarizer();
  diarizer->process(std::span(meeting).first(64000));
  const auto segmentsBefore = allSegments(*diarizer->timeline());
  ASSERT_FALSE(segmentsBefore.empty());
  const std::int64_t framesBefore = diarizer->numFramesProcessed();
  // Held as a value to compare against, because a refused enrollment has to put back the model
  // context and not just the timeline.
  const auto stateBefore = diarizer->state();

  vesk::testing::LogCapture log("SortformerDiarizerPipeline");
  // Two seconds is long enough to enroll, so the refusal is due to the silence and not to the
  // length.
  EXPECT_FALSE(diarizer->enrollSpeaker(std::vector<float>(32000, 0.0f), std::nullopt, "Host"));
  EXPECT_TRUE(log.contains("Failed to enroll speaker named 'Host' because no speech detected"));
  EXPECT_EQ(allSegments(*diarizer->timeline()), segmentsBefore);
  EXPECT_EQ(diarizer->numFramesProcessed(), framesBefore);
  EXPECT_EQ(diarizer->state().fifo, stateBefore.fifo);
  EXPECT_EQ(diarizer->state().spkcache, stateBefore.spkcache);
  // The stream goes on where it was.
  diarizer->process(std::span(meeting).subspan(64000));
  diarizer->finalizeSession();
  EXPECT_GE(frameAgreement(*diarizer->timeline(), meetingTurns(), meetingSeconds), 0.99);

  // A named slot is renamed only when asked.
  diarizer->reset();
  const std::vector<float> voice = e2e::recording(2, {{0, 0, 2}});
  ASSERT_TRUE(diarizer->enrollSpeaker(voice, std::nullopt, "Host"));
  // Taken after the first enrollment, so the check below shows that the refused one did not leave
  // its audio in the FIFO.
  const auto stateAfterHost = diarizer->state();
  EXPECT_FALSE(diarizer->enrollSpeaker(voice, std::nullopt, "Guest"));
  EXPECT_TRUE(
      log.contains("Failed to enroll speaker named 'Guest': diarizer matched existing speaker 'Host' at index 0 and "
                   "overwritingAssignedSpeakerName=false"));
  EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Host");
  EXPECT_EQ(diarizer->state().fifo, stateAfterHost.fifo);
  const auto renamed = diarizer->enrollSpeaker(voice, std::nullopt, "Guest", true);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name(), "Guest");
  EXPECT_TRUE(log.contains("Newly-enrolled speaker named 'Guest' will overwrite the old one named Host at index 0"));
}

// A voice is enrolled from one chunk with its whole look-ahead at least: 13 frames of 8
// mel frames, 1.04 s, as the warning says. Shorter recordings are refused and change
// nothing.
TEST_F(SortformerDiarizerTest, EnrollmentNeedsOneWholeChunkOfAudio) {
  auto diarizer = makeDiarizer();
  const auto stateBefore = diarizer->state();
  vesk::testing::LogCapture log("SortformerDiarizerPipeline");
  // 1.03 s is 16,480 samples, only 160 below the minimum of 13 * 8 * 160 = 16,640.
  for (const double seconds : {1.03, 1.0, 0.3}) {
    SCOPED_TRACE(seconds);
    // Drops the lines of the previous length, so that each one has to produce its own warning.
    log.clear();
    EXPECT_FALSE(diarizer->enrollSpeaker(e2e::recording(seconds, {{1, 0, seconds}}), std::nullopt, "Host"));
    EXPECT_TRUE(
        log.contains("Failed to enroll speaker named 'Host': not enough audio was provided. Please provide "
                     "at least 1.04 seconds of speech."));
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
    EXPECT_EQ(diarizer->state().fifo, stateBefore.fifo);
    EXPECT_EQ(diarizer->state().spkcache, stateBefore.spkcache);
  }
  // Exactly the minimum is accepted, so the limit is inclusive.
  const auto host = diarizer->enrollSpeaker(e2e::recording(1.04, {{1, 0, 1.04}}), std::nullopt, "Host");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->index(), 1);
  // The enrollment names the seconds as the refusal does.
  EXPECT_TRUE(log.anyContains("Enrolled speaker named 'Host' with 16640 samples (1.04s)"));
}

TEST_F(SortformerDiarizerTest, AModelOfAnotherGeometryIsReportedNotRefused) {
  // Must exist before the diarizer is built, because the mismatch is logged while the model is
  // being set up.
  vesk::testing::LogCapture log("SortformerDiarizerPipeline");
  auto diarizer = makeDiarizer({.exportedAs = SortformerConfig::default_()}, SortformerConfig::balancedV2());
  EXPECT_TRUE(diarizer->isAvailable());
  bool reported = false;
  // Other lines may be logged too, so one match anywhere is enough. The two geometries differ only
  // in fifoLen, 188 against 40.
  for (const std::string& line : log.lines())
    reported |= line.find(
                    "diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188) vs "
                    "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188)") != std::string::npos;
  EXPECT_TRUE(reported);
}

}  // namespace
