/*
 * Checks that a meeting controller which cannot capture refuses to record with a log line, and
 * answers reads from whatever store its provider returns at that moment: nothing without a store,
 * empty answers and a warning when the reads fail.
 */
#include "apps/Vesk/StoreOnlyMeetingController.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"

TEST(StoreOnlyMeetingController, StaysIdleAndReadsMeetingsThroughTheProvider) {
  vesk::testing::LogCapture log;
  std::shared_ptr<vesk::VeskStoreProtocol> current;
  // The lambda holds `current` by reference, so assigning it below gives this same controller a
  // store.
  vesk::StoreOnlyMeetingController meetings([&] { return current; });

  meetings.startRecording();
  EXPECT_FALSE(meetings.state().isRecording());
  EXPECT_TRUE(log.contains("meeting: could not start recording: meeting capture is not available in this build"));

  // No store: empty answers, nothing logged.
  EXPECT_TRUE(meetings.recentMeetings(5).empty());
  EXPECT_EQ(meetings.transcript(3), std::nullopt);
  EXPECT_FALSE(log.anyContains("WARNING"));

  // A store whose reads fail (the memory store has no meetings).
  current = std::make_shared<vesk::testing::MemoryStore>();
  EXPECT_TRUE(meetings.recentMeetings(5).empty());
  EXPECT_TRUE(log.contains("meeting: WARNING — could not read recent meetings: not used by the dictation core"));
  EXPECT_EQ(meetings.transcript(3), std::nullopt);
  EXPECT_TRUE(
      log.contains("meeting: WARNING — could not read the transcript for meeting #3: not used by the dictation core"));
}
