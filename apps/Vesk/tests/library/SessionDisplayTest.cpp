#include <gtest/gtest.h>

#include "apps/Vesk/library/SessionDisplay.hpp"

TEST(SessionDisplay, KindAndTitle) {
  EXPECT_EQ(vesk::sessionDisplayTitle("meeting", std::nullopt), "Meeting");
  EXPECT_EQ(vesk::sessionDisplayTitle("dictation", std::nullopt), "Dictation");
  // Only the exact text "meeting" is a meeting.
  EXPECT_EQ(vesk::sessionDisplayTitle("Meeting", std::nullopt), "Dictation");
  EXPECT_FALSE(vesk::isMeetingKind("meetings"));
  EXPECT_EQ(vesk::sessionDisplayTitle("meeting", std::string()), "");
  EXPECT_EQ(vesk::sessionDisplayTitle("dictation", std::string("Standup")), "Standup");
}

TEST(SessionDisplay, OffsetClock) {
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
