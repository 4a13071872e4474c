/*
 * Feeds per-frame speaker probabilities to a timeline and checks the segments, speakers and stored
 * predictions that come out. Predictions arrive as flat blocks, frame by frame with one value per
 * slot, split into finalized frames and tentative ones that the next call replaces. Small
 * hand-made blocks pin down single rules, while seeded random chunks compare streaming, rollback
 * and restore with a plain replay. Segments are reduced to slot and frame range before comparison,
 * so ids, activity and the finalized flag need checks of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Corvane/Diarizer/DiarizerTimeline.hpp"
#include "Corvane/Diarizer/DiarizerTimelineError.hpp"

using namespace corvane;

namespace {

// The end frame is exclusive: {0, 1, 3} covers frames 1 and 2.
struct TimelineSpan {
  std::int64_t slot, start, end;
  bool operator==(const TimelineSpan&) const = default;
};
// Lets gtest print a readable span when a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const TimelineSpan& span) {
  return out << "slot " << span.slot << " [" << span.start << ", " << span.end << ")";
}
std::vector<TimelineSpan> timelineSpans(const std::vector<DiarizerSegment>& segments) {
  std::vector<TimelineSpan> result;
  for (const DiarizerSegment& segment : segments)
    result.push_back({segment.speakerIndex, segment.startFrame, segment.endFrame});
  return result;
}

DiarizerTimelineConfig oneSlotConfig() { return DiarizerTimelineConfig::default_(1, 0.08f); }

TEST(DiarizerTimelineConfig, PresetsSecondsAndValidation) {
  const DiarizerTimelineConfig sortformer = DiarizerTimelineConfig::sortformerDefault();
  EXPECT_EQ(sortformer.numSpeakers, 4);
  EXPECT_EQ(sortformer.frameDurationSeconds, 0.08f);
  // Unset is different from 0, which makes the timeline keep no predictions at all (see
  // StoredFramesAndLookups).
  EXPECT_FALSE(sortformer.maxStoredFrames);
  EXPECT_TRUE(sortformer.storeSegments);
  EXPECT_EQ(DiarizerTimelineConfig{}.numSpeakers, 1);

  DiarizerTimelineConfig config = DiarizerTimelineConfig::default_(2, 0.25f);
  config.setOnsetPadSeconds(0.375f);  // 1.5 frames rounds away from zero
  EXPECT_EQ(config.onsetPadFrames, 2);
  // Only whole frames are stored, so the getter answers 2 × 0.25 = 0.5 s and not the 0.375 s that
  // was set.
  EXPECT_EQ(config.onsetPadSeconds(), 0.5f);
  const auto fromSeconds =
      DiarizerTimelineConfig::withDurations(config, {.offsetPadSeconds = 0.6f, .minDurationOn = 1});
  // 0.6 ÷ 0.25 = 2.4 rounds to 2, and 1 ÷ 0.25 = 4. The onset pad was not among the given
  // durations, so it becomes 0 instead of keeping the 2 frames of the source config.
  EXPECT_EQ(fromSeconds.offsetPadFrames, 2);
  EXPECT_EQ(fromSeconds.minFramesOn, 4);
  EXPECT_EQ(fromSeconds.onsetPadFrames, 0);

  // Durations that have no frame count are refused, naming the field, and change nothing.
  for (float duration : {0.0f, NAN}) {
    DiarizerTimelineConfig broken = oneSlotConfig();
    broken.minFramesOff = 3;
    broken.frameDurationSeconds = duration;
    try {
      broken.setMinDurationOff(0.5f);
      // ADD_FAILURE lets the test go on, so the checks after the handler still run for this
      // duration.
      ADD_FAILURE() << "accepted a frame duration of " << duration;
    } catch (const DiarizerTimelineError& error) {
      EXPECT_EQ(error.kind(), DiarizerTimelineErrorKind::invalidConfiguration);
      EXPECT_TRUE(error.message().starts_with("minDurationOff ")) << error.message();
    }
    EXPECT_EQ(broken.minFramesOff, 3);
    // The frame duration is a plain field that can be set without a check, so the constructor has
    // to refuse a bad one itself.
    EXPECT_THROW(DiarizerTimeline{broken}, DiarizerTimelineError);
    EXPECT_THROW(DiarizerSegment::fromTimes(0, 1, 2, true, duration), DiarizerTimelineError);
  }
  DiarizerTimelineConfig endless = oneSlotConfig();
  endless.frameDurationSeconds = INFINITY;
  EXPECT_THROW(DiarizerTimeline{endless}, DiarizerTimelineError);
  DiarizerTimelineConfig noSlots = oneSlotConfig();
  noSlots.numSpeakers = 0;
  EXPECT_THROW(DiarizerTimeline{noSlots}, DiarizerTimelineError);
}

TEST(DiarizerTimelineRecords, SegmentsSpeakersAndChunks) {
  const DiarizerSegment segment(3, 10, 25, true, 0.08f);
  EXPECT_EQ(segment.length(), 15);
  EXPECT_FLOAT_EQ(segment.duration(), 15 * 0.08f);
  EXPECT_EQ(segment.speakerLabel(), "Speaker 3");
  EXPECT_EQ(DiarizerSegment::fromTimes(0, 0.2f, 0.6f, true, 0.08f).endFrame, 8);  // 7.5 rounds up

  // Absorbing extends the range to frame 20 and averages the activity: both parts are 10 frames
  // long, so 1.0 and 0.5 give 0.75. The receiver keeps its own finalized flag although the
  // absorbed segment is tentative.
  DiarizerSegment first(0, 0, 10, true, 0.08f, 1.0f);
  first.absorb(DiarizerSegment(0, 10, 20, false, 0.08f, 0.5f));
  EXPECT_EQ(first.startFrame, 0);
  EXPECT_EQ(first.endFrame, 20);
  EXPECT_FLOAT_EQ(first.activity, 0.75f);
  EXPECT_TRUE(first.isFinalized);
  // Two empty segments have no frames to average over; the activity must come out as 0, not NaN.
  DiarizerSegment empty(0, 5, 5, true, 0.08f, 1.0f);
  empty.absorb(DiarizerSegment(0, 5, 5, true, 0.08f, 1.0f));
  EXPECT_EQ(empty.activity, 0);

  // Equality and order look at frames and slot only.
  EXPECT_EQ(DiarizerSegment(2, 0, 10, true, 0.08f), DiarizerSegment(2, 0, 10, false, 0.08f, 0.9f));
  // Each construction draws a new id, so equal segments can still be told apart.
  EXPECT_NE(DiarizerSegment(2, 0, 10, true, 0.08f).id(), DiarizerSegment(2, 0, 10, true, 0.08f).id());
  EXPECT_LT(DiarizerSegment(2, 0, 10, true, 0.08f), DiarizerSegment(3, 0, 10, true, 0.08f));
  // Ranges that merely touch count as overlapping: the first ends at 10, exclusive, where the
  // second starts.
  EXPECT_TRUE(DiarizerSegment(0, 0, 10, true, 0.08f).overlaps(DiarizerSegment(0, 10, 20, true, 0.08f)));

  DiarizerSpeaker speaker("id", 2);
  EXPECT_EQ(speaker.description(), "Speaker 2");
  speaker.append(DiarizerSegment(2, 0, 4, true, 0.08f));
  EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return false; }));
  EXPECT_EQ(speaker.finalizedSegmentCount(), 1);  // looked at the finalized list, kept it
  // The false flag sends this segment to the tentative list, and lastSegment then prefers it to
  // the finalized one.
  speaker.append(DiarizerSegment(2, 6, 8, false, 0.08f));
  EXPECT_EQ(speaker.lastSegment()->startFrame, 6);
  // A predicate that throws must leave the lists as they were, so both segments are still counted
  // afterwards: 4 + 2 = 6 speech frames.
  EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(speaker.segmentCount(), 2);
  EXPECT_EQ(speaker.numSpeechFrames(), 6);
  speaker.rename("Host");
  EXPECT_EQ(speaker.description(), "Host");

  // Each side holds one frame of two speakers. Lookups take speaker, frame and speaker count, so
  // (1, 0, 2) reads index 0 × 2 + 1. A frame or speaker outside the block reads as 0 here, whereas
  // the timeline's own lookups answer NaN.
  const DiarizerChunkResult chunk{{0.1f, 0.2f}, 1, 5, {0.3f, 0.4f}, 1};
  EXPECT_EQ(chunk.tentativeStartFrame(), 6);
  EXPECT_EQ(chunk.probability(1, 0, 2), 0.2f);
  EXPECT_EQ(chunk.probability(0, 1, 2), 0);
  EXPECT_EQ(chunk.tentativeProbability(0, 0, 2), 0.3f);
  EXPECT_EQ(chunk.tentativeProbability(2, 0, 2), 0);

  // ln(0.75 ÷ 0.25) = ln 3 ≈ 1.0986. Probabilities of exactly 0 and 1 would give infinities; the
  // expected ±13.8, about ln 1,000,000, shows that they are held just inside the range.
  const auto logit = evaluationFunction(DiarizerActivityType::logits);
  EXPECT_NEAR(logit(0.75f), 1.0986f, 1e-4);
  EXPECT_NEAR(logit(1.0f), 13.80f, 1e-2);
  EXPECT_NEAR(logit(0.0f), -13.8155f, 1e-2);
}

// One block of predictions for a single slot, with pads and minimum lengths counted in frames, and
// the spans expected in each list.
struct SegmentCase {
  const char* name;
  std::int64_t onsetPad, offsetPad, minOn, minOff;
  std::vector<float> finalized;
  std::vector<TimelineSpan> expectedFinalized;
  std::vector<TimelineSpan> expectedTentative;
};

TEST(DiarizerTimeline, SegmentsFromOneBlock) {
  // A segment is finalized only once later frames can no longer change it. With a minimum gap of
  // 2, the runs [0, 2) and [3, 4) merge into [0, 4); after 8 frames that is final, but after 5 it
  // could still grow and stays tentative. With one pad frame on each side, the run [1, 3) becomes
  // [0, 4). A NaN fails the threshold comparison and so closes a run as silence does.
  const std::vector<SegmentCase> cases = {
      {"onset emits the closed run; open run trails",
       0,
       0,
       0,
       0,
       {0.1f, 0.7f, 0.8f, 0.3f, 0.2f, 0.9f},
       {{0, 1, 3}},
       {{0, 5, 6}}},
      {"short gap bridged", 0, 0, 0, 2, {0.9f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {{0, 0, 4}}, {}},
      {"pending segment not yet past the horizon", 0, 0, 0, 2, {0.9f, 0.9f, 0.1f, 0.9f, 0.1f}, {}, {{0, 0, 4}}},
      {"run shorter than the minimum dropped", 0, 0, 2, 0, {0.9f, 0.1f, 0.9f, 0.9f, 0.1f}, {{0, 2, 4}}, {}},
      {"padded segment ending at the horizon stays tentative",
       1,
       1,
       0,
       0,
       {0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f},
       {},
       {{0, 0, 4}}},
      {"thresholds: equal to onset starts nothing, equal to offset keeps going",
       0,
       0,
       0,
       0,
       {0.5f, 0.6f, 0.5f, 0.4f, 0.1f},
       {{0, 1, 3}},
       {}},
      {"NaN ends a run", 0, 0, 0, 0, {0.9f, NAN, 0.1f, 0.1f}, {{0, 0, 1}}, {}},
      {"the onset pad of speech at the start stops at frame 0",
       3,
       0,
       0,
       0,
       {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
       {{0, 0, 2}},
       {}},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizerTimelineConfig config = oneSlotConfig();
    config.onsetPadFrames = c.onsetPad;
    config.offsetPadFrames = c.offsetPad;
    config.minFramesOn = c.minOn;
    config.minFramesOff = c.minOff;
    DiarizerTimeline timeline(config);
    const DiarizerTimelineUpdate update = timeline.addPredictions(c.finalized, {});
    EXPECT_EQ(timelineSpans(update.finalizedSegments), c.expectedFinalized);
    EXPECT_EQ(timelineSpans(update.tentativeSegments), c.expectedTentative);
    // Frames count as finalized as soon as they are passed as such, even where the segment over
    // them is still tentative.
    EXPECT_EQ(timeline.numFinalizedFrames(), static_cast<std::int64_t>(c.finalized.size()));
  }

  DiarizerTimeline timeline(oneSlotConfig());
  const auto update = timeline.addPredictions({0.1f, 0.7f, 0.8f, 0.3f, 0.2f, 0.9f}, {});
  // Activity is the mean over the run: (0.7 + 0.8) ÷ 2 = 0.75, and 0.9 for the open run of one
  // frame.
  EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, 0.75f);
  EXPECT_FLOAT_EQ(update.tentativeSegments[0].activity, 0.9f);
  // Nobody registered this speaker; the predictions created it for the slot, without a name.
  const auto speaker = timeline.speakers().at(0);
  EXPECT_FALSE(speaker->name());
  EXPECT_EQ(speaker->finalizedSegmentCount(), 1);
  EXPECT_EQ(speaker->tentativeSegmentCount(), 1);
  EXPECT_TRUE(timeline.hasSegments());
}

TEST(DiarizerTimeline, TentativeSegmentsAreReplacedAndFinalizeKeepsTheirFlag) {
  DiarizerTimeline timeline(oneSlotConfig());
  // Tentative frames are numbered on from the finalized ones, so this block starts at frame 2 and
  // its runs are [2, 4) and [5, 6).
  timeline.addPredictions({0.1f, 0.1f}, {0.9f, 0.9f, 0.1f, 0.9f});
  EXPECT_EQ(timelineSpans(timeline.speakers().at(0)->tentativeSegments()),
            (std::vector<TimelineSpan>{{0, 2, 4}, {0, 5, 6}}));
  // Now three frames are finalized and the tentative block starts at 3, which puts its one run at
  // [4, 5). The older tentative runs are gone, not added to.
  timeline.addPredictions({0.1f}, {0.1f, 0.9f});
  const auto speaker = timeline.speakers().at(0);
  EXPECT_EQ(timelineSpans(speaker->tentativeSegments()), (std::vector<TimelineSpan>{{0, 4, 5}}));

  // The two tentative frames become finalized, 3 + 2 = 5. The segment changes lists but keeps its
  // false flag, so a reader can tell that it was never confirmed by later frames.
  timeline.finalize();
  EXPECT_TRUE(timeline.tentativePredictions().empty());
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  ASSERT_EQ(speaker->finalizedSegmentCount(), 1);
  EXPECT_FALSE(speaker->finalizedSegments()[0].isFinalized);
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
}

TEST(DiarizerTimeline, MisalignedBlocksChangeNothing) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::default_(2, 0.08f));
  timeline.addPredictions({0.9f, 0.1f}, {});
  // Taken after one good frame, so that a rejected block which had changed anything would show up
  // in the comparison below.
  const auto before = timeline.takeSnapshot();
  try {
    timeline.addPredictions(std::vector<float>(7, 0.9f), {});
    FAIL();
  } catch (const DiarizerTimelineError& error) {
    EXPECT_EQ(error.kind(), DiarizerTimelineErrorKind::misalignedFinalizedPredictions);
    EXPECT_STREQ(error.what(), "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
  }
  EXPECT_THROW(timeline.addPredictions({}, {0.5f}), DiarizerTimelineError);
  // A rebuild starts over from empty, so it has to check the block sizes before it clears
  // anything; otherwise the frame stored earlier would be lost.
  EXPECT_THROW(timeline.rebuild(std::vector<float>(7, 0.9f), {}, false, true), DiarizerTimelineError);
  const auto after = timeline.takeSnapshot();
  EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
  EXPECT_EQ(after.numFinalizedFrames, 1);
  EXPECT_EQ(after.speakers.size(), before.speakers.size());
}

TEST(DiarizerTimeline, StoredFramesAndLookups) {
  DiarizerTimelineConfig config = oneSlotConfig();
  config.maxStoredFrames = 2;
  DiarizerTimeline timeline(config);
  timeline.addPredictions({0.1f, 0.2f, 0.3f}, {});
  timeline.addPredictions({0.4f, 0.5f}, {0.6f});
  // Five finalized frames have passed and the limit keeps the last two, 3 and 4. Lookups still use
  // frame numbers counted from the start, so frame 4 is found and frame 2 is not.
  EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.4f, 0.5f}));
  EXPECT_EQ(timeline.probability(0, 4), 0.5f);
  EXPECT_TRUE(std::isnan(timeline.probability(0, 2)));
  EXPECT_TRUE(std::isnan(timeline.probability(1, 4)));
  // Frame 5 is the first tentative one. Frame 4 has a stored value, but the tentative lookup does
  // not fall back to finalized frames.
  EXPECT_EQ(timeline.tentativeProbability(0, 5), 0.6f);
  EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 4)));

  // With no predictions kept, segments must still be found, because a run is followed as the
  // frames arrive and not read back from storage.
  config.maxStoredFrames = 0;
  DiarizerTimeline none(config);
  const auto update = none.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {});
  EXPECT_TRUE(std::isnan(none.probability(0, 0)));
  EXPECT_EQ(update.finalizedSegments.size(), 1u);
}

TEST(DiarizerTimeline, SpeakerSlots) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::default_(2, 0.08f));
  const auto host = timeline.upsertSpeaker("Host", 0);
  // Without an index the speaker takes the free slot, 1. After that both slots are taken and a
  // further speaker is refused with an empty result, as is an index past the end.
  const auto second = timeline.upsertSpeaker("Guest");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->index(), 1);
  EXPECT_FALSE(timeline.upsertSpeaker("Third"));
  EXPECT_FALSE(timeline.upsertSpeaker("Out", 2));
  // A name for an occupied slot renames the speaker in place, so pointers held by callers remain
  // valid.
  EXPECT_EQ(timeline.upsertSpeaker("Renamed", 1), second);
  EXPECT_EQ(second->name(), "Renamed");

  // An open run goes on under a transferred speaker and takes its current segment along.
  timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.1f}, {});
  ASSERT_EQ(host->segmentCount(), 1);
  // Index 5 does not exist in this timeline; placing the speaker in slot 0 overwrites it.
  auto replacement = std::make_shared<DiarizerSpeaker>("new", 5);
  EXPECT_EQ(timeline.upsertSpeaker(replacement, 0, true), replacement);
  EXPECT_EQ(replacement->index(), 0);
  EXPECT_EQ(host->segmentCount(), 0);
  EXPECT_EQ(replacement->segmentCount(), 1);
  // One silent frame closes the run that began under the host, so the whole span [0, 2) is
  // credited to the replacement.
  timeline.addPredictions({0.1f, 0.1f}, {});
  EXPECT_EQ(timelineSpans(replacement->finalizedSegments()), (std::vector<TimelineSpan>{{0, 0, 2}}));

  EXPECT_EQ(timeline.removeSpeaker(1, true), second);
  EXPECT_FALSE(timeline.removeSpeaker(1, true));
  EXPECT_FALSE(timeline.removeSpeaker(-1, true));
}

// Random chunks of finalized and tentative predictions over a few slots.
struct PredictionChunk {
  std::vector<float> finalized, tentative;
};
// Each slot's level persists from frame to frame and crosses 0.5 with a chance of 0.2, which
// yields runs long enough to span chunk borders. A chunk has 0 to 9 finalized and 0 to 4 tentative
// frames, so empty blocks occur too.
std::vector<PredictionChunk> randomPredictionChunks(std::mt19937& random, int count, std::int64_t n) {
  std::uniform_int_distribution<int> frames(0, 9);
  std::bernoulli_distribution flip(0.2);
  std::uniform_real_distribution<float> level(0, 1);
  std::vector<float> state(static_cast<std::size_t>(n), 0.1f);
  // Appends one value per slot, which keeps each block a multiple of the speaker count.
  auto frame = [&](std::vector<float>& out) {
    for (float& value : state) {
      if (flip(random)) value = value > 0.5f ? level(random) * 0.5f : 0.5f + level(random) * 0.5f;
      out.push_back(value);
    }
  };
  std::vector<PredictionChunk> chunks(static_cast<std::size_t>(count));
  for (PredictionChunk& chunk : chunks) {
    for (int f = frames(random); f > 0; --f) frame(chunk.finalized);
    for (int f = frames(random) / 2; f > 0; --f) frame(chunk.tentative);
  }
  return chunks;
}

// Pads and minimum lengths are all above zero, so pending runs and gaps have to be carried across
// calls. The three slots must match the count given to randomPredictionChunks.
DiarizerTimelineConfig paddedTimelineConfig() {
  DiarizerTimelineConfig config = DiarizerTimelineConfig::default_(3, 0.08f);
  config.onsetPadFrames = 1;
  config.offsetPadFrames = 2;
  config.minFramesOn = 2;
  config.minFramesOff = 3;
  config.activityType = DiarizerActivityType::logits;
  return config;
}

// Keeps the finalized and tentative lists apart, so a segment in the wrong list fails the
// comparison even when its frames are right.
std::map<std::int64_t, std::pair<std::vector<TimelineSpan>, std::vector<TimelineSpan>>> timelineContents(
    const DiarizerTimeline& timeline) {
  std::map<std::int64_t, std::pair<std::vector<TimelineSpan>, std::vector<TimelineSpan>>> result;
  for (const auto& [slot, speaker] : timeline.speakers())
    result[slot] = {timelineSpans(speaker->finalizedSegments()), timelineSpans(speaker->tentativeSegments())};
  return result;
}

TEST(DiarizerTimeline, ChunkingDoesNotChangeTheSegments) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    const auto chunks = randomPredictionChunks(random, 30, 3);
    DiarizerTimeline streamed(paddedTimelineConfig());
    std::vector<float> all;
    for (const PredictionChunk& chunk : chunks) {
      streamed.addPredictions(chunk.finalized, {});
      all.insert(all.end(), chunk.finalized.begin(), chunk.finalized.end());
    }
    streamed.addPredictions({}, {});
    // The last argument leaves the timeline unfinalized, as the streamed one is, so runs still
    // open at the end are tentative on both sides.
    const auto whole = DiarizerTimeline::fromAllPredictions(all, paddedTimelineConfig(), false);
    EXPECT_EQ(timelineContents(streamed), timelineContents(*whole));
    EXPECT_EQ(streamed.finalizedPredictions(), whole->finalizedPredictions());
  }
}

TEST(DiarizerTimeline, RollbackAndRestoreMatchAReplayFromScratch) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 20; ++trial) {
    const auto chunks = randomPredictionChunks(random, 24, 3);
    // Both ends are included: 0 snapshots an untouched timeline, and the full size leaves nothing
    // to replay afterwards.
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, chunks.size())(random);
    DiarizerTimeline replay(paddedTimelineConfig());
    for (const PredictionChunk& chunk : chunks) replay.addPredictions(chunk.finalized, chunk.tentative);

    DiarizerTimeline rolled(paddedTimelineConfig());
    for (std::size_t i = 0; i < cut; ++i) rolled.addPredictions(chunks[i].finalized, chunks[i].tentative);
    const DiarizerTimeline::Snapshot snapshot = rolled.takeSnapshot();
    // Built before the detour, this copy also shows that later changes to the original do not
    // reach a timeline restored from the snapshot.
    DiarizerTimeline restored(snapshot, paddedTimelineConfig());
    // A detour that the rollback must undo, also for a speaker that appears only in it.
    for (const PredictionChunk& chunk : randomPredictionChunks(random, 6, 3))
      rolled.addPredictions(chunk.finalized, chunk.tentative);
    // One frame in which only the third slot speaks, so that speaker exists before the rollback
    // whatever the random chunks held.
    rolled.addPredictions({0, 0, 0.9f}, {});
    rolled.rollback(snapshot, false);
    for (std::size_t i = cut; i < chunks.size(); ++i) {
      rolled.addPredictions(chunks[i].finalized, chunks[i].tentative);
      restored.addPredictions(chunks[i].finalized, chunks[i].tentative);
    }
    EXPECT_EQ(timelineContents(rolled), timelineContents(replay));
    EXPECT_EQ(timelineContents(restored), timelineContents(replay));
    EXPECT_EQ(rolled.finalizedPredictions(), replay.finalizedPredictions());
    EXPECT_EQ(rolled.tentativePredictions(), replay.tentativePredictions());
    EXPECT_EQ(restored.numFrames(), replay.numFrames());
  }
}

TEST(DiarizerTimeline, RollbackKeepsIdsAndOptionallyLaterSpeakers) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::default_(2, 0.08f));
  timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {});
  const auto first = timeline.speakers().at(0);
  const std::string firstId = first->id();
  const auto snapshot = timeline.takeSnapshot();
  // Slot 1 speaks for the first time here, after the snapshot, so its speaker is unknown to it.
  timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
  first->rename("Named later");

  DiarizerTimeline keeping(snapshot, timeline.config());
  timeline.rollback(timeline.takeSnapshot(), true);  // a no-op rollback keeps everything
  // Passing true keeps the later speaker and the later name, yet the frame count still returns to
  // 2.
  timeline.rollback(snapshot, true);
  EXPECT_EQ(timeline.speakers().size(), 2u);
  EXPECT_EQ(first->name(), "Named later");
  EXPECT_EQ(timeline.numFinalizedFrames(), 2);
  // Passing false restores the snapshot's speakers: slot 1 disappears and the name is cleared,
  // also as seen through the pointer taken earlier. The id survives a rollback, while a new
  // timeline built from the snapshot gives its speakers new ids.
  timeline.rollback(snapshot, false);
  EXPECT_EQ(timeline.speakers().size(), 1u);
  EXPECT_EQ(timeline.speakers().at(0)->id(), firstId);
  EXPECT_FALSE(first->name());
  EXPECT_NE(keeping.speakers().at(0)->id(), firstId);

  DiarizerTimelineConfig unstored = timeline.config();
  unstored.storeSegments = false;
  EXPECT_TRUE(DiarizerTimeline(snapshot, unstored).speakers().empty());
  // A snapshot of another speaker count is refused, not used.
  EXPECT_THROW(DiarizerTimeline(snapshot, DiarizerTimelineConfig::default_(3, 0.08f)), DiarizerTimelineError);
  DiarizerTimeline three(DiarizerTimelineConfig::default_(3, 0.08f));
  EXPECT_THROW(three.rollback(snapshot, false), DiarizerTimelineError);
}

TEST(DiarizerTimeline, ResetsAndRebuild) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::default_(2, 0.08f));
  timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {});
  timeline.speakers().at(0)->rename("Host");
  // Both slots have spoken but only slot 0 has a name, so only that speaker stays, without its
  // segments.
  timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
  ASSERT_EQ(timeline.speakers().size(), 1u);
  EXPECT_FALSE(timeline.hasSegments());
  EXPECT_EQ(timeline.numFinalizedFrames(), 0);
  EXPECT_TRUE(std::isnan(timeline.probability(0, 0)));

  // Frame numbers restart at 0. Slot 1 speaks in both finalized frames and in the tentative one,
  // so a single run [0, 3) crosses the border and is tentative as a whole. The first flag keeps
  // the named speaker.
  const auto update = timeline.rebuild({0.1f, 0.9f, 0.1f, 0.9f}, {0.1f, 0.9f}, true, false);
  EXPECT_EQ(update.chunkResult.startFrame, 0);
  EXPECT_EQ(update.chunkResult.tentativeStartFrame(), 2);
  EXPECT_EQ(timeline.speakers().at(0)->name(), "Host");
  EXPECT_EQ(timelineSpans(update.tentativeSegments), (std::vector<TimelineSpan>{{1, 0, 3}}));
  timeline.reset(false);
  EXPECT_TRUE(timeline.speakers().empty());

  // Built from one array and finalized: a run closed in the block is finalized; a
  // run still open at the end trails and is moved over with its flag.
  const auto closed = DiarizerTimeline::fromAllPredictions({0.1f, 0.9f, 0.9f, 0.1f}, oneSlotConfig(), true);
  ASSERT_EQ(closed->speakers().at(0)->finalizedSegmentCount(), 1);
  EXPECT_TRUE(closed->speakers().at(0)->finalizedSegments()[0].isFinalized);
  const auto open = DiarizerTimeline::fromAllPredictions({0.1f, 0.9f, 0.9f, 0.9f}, oneSlotConfig(), true);
  const auto openSegments = open->speakers().at(0)->finalizedSegments();
  ASSERT_EQ(timelineSpans(openSegments), (std::vector<TimelineSpan>{{0, 1, 4}}));
  EXPECT_FALSE(openSegments[0].isFinalized);
}

}  // namespace
