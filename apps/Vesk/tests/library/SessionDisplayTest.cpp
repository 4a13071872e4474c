/*
 * Pins down the texts shown for sessions and unprocessed recordings: default titles, clock
 * offsets, speaker counts and status lines. Each check calls a free function with fixed input and
 * compares the exact wording.
 */
#include <gtest/gtest.h>

#include "apps/Vesk/library/SessionDisplay.hpp"

TEST(SessionDisplay, KindAndTitle) {
  EXPECT_EQ(vesk::sessionDisplayTitle("meeting", std::nullopt), "Meeting");
  EXPECT_EQ(vesk::sessionDisplayTitle("dictation", std::nullopt), "Dictation");
  // Only the exact text "meeting" is a meeting.
  EXPECT_EQ(vesk::sessionDisplayTitle("Meeting", std::nullopt), "Dictation");
  // The match is on the whole word, so a longer string that begins with it does not count.
  EXPECT_FALSE(vesk::isMeetingKind("meetings"));
  // Only a missing title falls back to the kind's name; an empty one is kept as it is.
  EXPECT_EQ(vesk::sessionDisplayTitle("meeting", std::string()), "");
  EXPECT_EQ(vesk::sessionDisplayTitle("dictation", std::string("Standup")), "Standup");
}

TEST(SessionDisplay, OffsetClock) {
  // Part seconds are dropped, so 59'999 ms is still 00:59. Minutes run on past an hour, giving
  // 60:00, and negative offsets show as 00:00.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00"},         {59'999, "00:59"}, {60'000, "01:00"}, {75'000, "01:15"},
      {3'600'000, "60:00"}, {-999, "00:00"},   {-5'000, "00:00"}, {-1'000, "00:00"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(vesk::offsetClock(ms), text) << ms;
}

TEST(SessionDisplay, SpeakerCount) {
  EXPECT_EQ(vesk::speakerCountText(1), "1 speaker");
  EXPECT_EQ(vesk::speakerCountText(0), "0 speakers");
  EXPECT_EQ(vesk::speakerCountText(2), "2 speakers");
  EXPECT_EQ(vesk::speakerCountText(12345), "12345 speakers");
}

TEST(SessionDisplay, UnprocessedRecordingStatus) {
  using Status = vesk::UnprocessedRecording::Status;
  const struct {
    Status status;
    bool forModels;
    std::string text;
  } cases[] = {
      {Status::processing, false, "Processing…"},
      {Status::waiting, true,
       "Not processed yet; tried again in a few minutes or as soon as its models are available. Models not available: "
       "offline"},
      {Status::failed, false, "Not processed; tried again when Vesk next starts. Models not available: offline"},
  };
  for (const auto& c : cases) {
    vesk::UnprocessedRecording recording;
    recording.status = c.status;
    recording.waitingForModels = c.forModels;
    // Set for every case, yet the processing text must not mention it.
    recording.cause = "Models not available: offline";
    EXPECT_EQ(vesk::unprocessedStatusText(recording), c.text);
  }
}
