#include <gtest/gtest.h>

#include "Corvane/Diarizer/DiarizationDER.hpp"

using namespace corvane;

namespace {

using Segments = std::vector<DERSpeakerSegment>;

// Every expected value below was worked out by hand on the frame grid: a segment
// [s, e) covers the frames from ceil(s/step − 0.5) up to ceil(e/step − 0.5).
TEST(DiarizationDERTest, IdenticalTurnsUnderOtherLabelsScoreZero) {
  const Segments ref = {{"A", 0, 2}, {"B", 2, 4}};
  const Segments hyp = {{"x", 0, 2}, {"y", 2, 4}};
  const DERResult result = DiarizationDER::compute(ref, hyp, 0.5, 0);
  EXPECT_EQ(result.der, 0);
  EXPECT_EQ(result.totalRefSpeech, 4.0);
  EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"x", "A"}, {"y", "B"}}));
}

TEST(DiarizationDERTest, MissFalseAlarmAndConfusionWithOverlap) {
  // Frames of 1 s. Reference: A 0-3, B 3-5 (both in frame 3), C 8. Hypothesis: x 0-5,
  // y 3, z 7. Overlaps x-A 4, x-B 3, y-A 1, y-B 1: the best mapping is x→A, y→B, and
  // z overlaps nobody. Frames 4 and 5 (B heard as x) are confused, frame 7 is a false
  // alarm, frame 8 is missed; the reference holds 8 speaker-frames.
  const Segments ref = {{"A", 0, 4}, {"B", 3, 6}, {"C", 8, 9}};
  const Segments hyp = {{"x", 0, 6}, {"y", 3, 4}, {"z", 7, 8}};
  const DERResult result = DiarizationDER::compute(ref, hyp, 1.0, 0);
  EXPECT_EQ(result.totalRefSpeech, 8.0);
  EXPECT_EQ(result.confusion, 2.0);
  EXPECT_EQ(result.falseAlarm, 1.0);
  EXPECT_EQ(result.miss, 1.0);
  EXPECT_DOUBLE_EQ(result.der, 0.5);
  EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"x", "A"}, {"y", "B"}}));

  // A collar of 1 s removes the frames around every reference boundary (0, 3, 4, 6,
  // 8, 9): only frame 1 is scored, and it is right.
  const DERResult collared = DiarizationDER::compute(ref, hyp, 1.0, 1.0);
  EXPECT_EQ(collared.totalRefSpeech, 1.0);
  EXPECT_EQ(collared.der, 0);
}

TEST(DiarizationDERTest, EmptySidesAndHalfFrameRounding) {
  // 1.25 / 0.5 = 2.5 rounds down to frame 2; 3.0 / 0.5 = 6 ends before frame 6.
  const DERResult missed = DiarizationDER::compute({{"A", 1.25, 3.0}}, {}, 0.5, 0);
  EXPECT_EQ(missed.totalRefSpeech, 2.0);
  EXPECT_EQ(missed.miss, 2.0);
  EXPECT_EQ(missed.der, 1.0);

  const DERResult falseAlarm = DiarizationDER::compute({}, {{"x", 0, 1}}, 0.5, 0);
  EXPECT_EQ(falseAlarm.der, 0);
  EXPECT_EQ(falseAlarm.falseAlarm, 1.0);
  EXPECT_TRUE(falseAlarm.mapping.empty());

  // All reference speech inside the collar: nothing is scored.
  const DERResult hidden = DiarizationDER::compute({{"A", 1.0, 1.2}}, {}, 0.1, 1.0);
  EXPECT_EQ(hidden.totalRefSpeech, 0);
  EXPECT_EQ(hidden.der, 0);

  // An empty segment registers its speaker and marks nothing.
  const DERResult empty = DiarizationDER::compute({{"A", 2, 2}}, {{"x", 3, 1}}, 0.5, 0);
  EXPECT_EQ(empty.totalRefSpeech, 0);
  EXPECT_EQ(empty.falseAlarm, 0);

  // Undefined inputs score nothing.
  EXPECT_EQ(DiarizationDER::compute({{"A", 0, 1}}, {}, 0, 0).totalRefSpeech, 0);
  EXPECT_EQ(DiarizationDER::compute({{"A", 0, 1}}, {}, 0.1, -1).totalRefSpeech, 0);
}

TEST(DiarizationDERTest, OnlyTheLargerOverlapOfTwoHypothesisSpeakersIsMapped) {
  // A covers frames 0-3; x hears frame 0, y frames 1-3: y is A, and x's frame is confusion.
  const DERResult larger = DiarizationDER::compute({{"A", 0, 4}}, {{"x", 0, 1}, {"y", 1, 4}}, 1.0, 0);
  EXPECT_EQ(larger.mapping, (std::map<std::string, std::string>{{"y", "A"}}));
  EXPECT_EQ(larger.confusion, 1.0);
  EXPECT_DOUBLE_EQ(larger.der, 0.25);
  // Equal overlaps: the earlier hypothesis speaker wins.
  const DERResult tie = DiarizationDER::compute({{"A", 0, 4}}, {{"x", 0, 2}, {"y", 2, 4}}, 1.0, 0);
  EXPECT_EQ(tie.mapping, (std::map<std::string, std::string>{{"x", "A"}}));
}

}  // namespace
