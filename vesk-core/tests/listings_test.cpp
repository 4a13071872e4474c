// Projects, session pages, recent meetings and transcripts.
#include <gtest/gtest.h>

#include "vesk-core/tests/store_fixture.hpp"

namespace {

using vesk_core::ffi::MeetingRecord;
using vesk_core::testing::RawDb;
using vesk_core::testing::StoreFixture;

// Records projects, dictations and meetings in a fresh store per test, then checks how the listing
// calls give them back: their order, filters, counts and text layout. The ids returned while
// recording are what the later checks compare with. Two tests also write SQL directly through
// RawDb, to set up a session without segments and a speaker without a name.
TEST(Listings, ProjectsSortWithoutCaseAndCountSessions) {
  StoreFixture f;
  // Made first but expected second, so a listing in order of creation would fail.
  const int64_t beta = f.store->create_project("beta", std::nullopt).value();
  f.store->create_project("Alpha", "first letters").value();
  f.store->create_project("gamma", std::nullopt).value();
  ASSERT_TRUE(f.store->assign_session(f.dictation("one"), beta).has_value());
  ASSERT_TRUE(f.store->assign_session(f.dictation("two"), beta).has_value());
  const auto projects = f.store->list_projects().value();
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0].name, "Alpha");
  EXPECT_EQ(projects[0].description, "first letters");
  // A project without sessions is still listed, with a count of 0.
  EXPECT_EQ(projects[0].session_count, 0);
  EXPECT_EQ(projects[1].name, "beta");
  EXPECT_EQ(projects[1].session_count, 2);
  EXPECT_EQ(projects[2].description, std::nullopt);
}

TEST(Listings, SessionsFilterPageAndPreview) {
  StoreFixture f;
  const int64_t project = f.store->create_project("P", std::nullopt).value();
  const int64_t dictation = f.dictation("just a note");
  std::vector<int64_t> meetings;
  for (int i = 0; i < 4; ++i) {
    meetings.push_back(
        f.store
            ->record_meeting(
                i == 0 ? std::nullopt : std::optional<std::string>("M" + std::to_string(i)), "s", "e", std::nullopt,
                {{"B", 500, 600, "c", {}}, {"A", 0, 100, "a", {}}, {"A", 200, 300, "b", {}}, {"B", 700, 800, "d", {}}})
            .value());
  }
  ASSERT_TRUE(f.store->assign_session(meetings[1], project).has_value());

  const auto all = f.store->list_sessions({}, {}, 10, 0).value();
  ASSERT_EQ(all.size(), 5u);
  // All four meetings start at "s", so the start time cannot decide among them; the one recorded
  // last comes first.
  EXPECT_EQ(all[0].id, meetings[3]);
  EXPECT_EQ(all[4].id, dictation);
  EXPECT_EQ(all[4].kind, "dictation");
  EXPECT_EQ(all[4].title, "just a note");
  EXPECT_EQ(all[4].segment_count, 1);
  EXPECT_EQ(all[4].speaker_count, 0);
  EXPECT_EQ(all[4].project_id, std::nullopt);
  EXPECT_EQ(all[0].preview, "a b c");
  EXPECT_EQ(all[0].segment_count, 4);
  EXPECT_EQ(all[0].speaker_count, 2);
  EXPECT_EQ(all[3].title, std::nullopt);

  // Kind, project, limit and offset: of the meetings 3, 2, 1, 0 the first two are skipped, leaving
  // 1 and 0. The dictation does not use up a place.
  const auto page = f.store->list_sessions("meeting", {}, 2, 2).value();
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].id, meetings[1]);
  EXPECT_EQ(page[1].id, meetings[0]);
  const auto in_project = f.store->list_sessions({}, project, 10, 0).value();
  ASSERT_EQ(in_project.size(), 1u);
  EXPECT_EQ(in_project[0].project_id, project);
  // An unknown kind gives an empty page, not an error.
  EXPECT_TRUE(f.store->list_sessions("memo", {}, 10, 0).value().empty());
}

TEST(Listings, PreviewIsCutAt120Characters) {
  StoreFixture f;
  // Exactly 120 characters but 121 bytes in UTF-8, so a limit counted in bytes would cut into the
  // é. The next one has 121 characters and is cut to 120 plus the ellipsis.
  f.dictation(std::string(119, 'e') + "é");
  f.dictation(std::string(120, 'x') + "y");
  RawDb(f.path).exec("INSERT INTO sessions (kind, started_at) VALUES ('meeting', 's')");
  const auto sessions = f.store->list_sessions({}, {}, 10, 0).value();
  EXPECT_EQ(sessions[0].preview, "");
  EXPECT_EQ(sessions[0].segment_count, 0);
  EXPECT_EQ(sessions[1].preview, std::string(120, 'x') + "…");
  EXPECT_EQ(sessions[2].preview, std::string(119, 'e') + "é");
}

TEST(Listings, RecentMeetingsNewestFirst) {
  StoreFixture f;
  f.dictation("not a meeting");
  const int64_t a = f.store->record_meeting("A", "s1", "e1", "/a.wav", {{"X", 0, 1, "x", {}}}).value();
  const int64_t b = f.store->record_meeting(std::nullopt, "s2", "e2", std::nullopt, {}).value();
  const auto meetings = f.store->recent_meetings(5).value();
  ASSERT_EQ(meetings.size(), 2u);
  EXPECT_EQ(meetings[0], (MeetingRecord{b, std::nullopt, "s2", "e2", std::nullopt, 0, 0}));
  EXPECT_EQ(meetings[1], (MeetingRecord{a, "A", "s1", "e1", "/a.wav", 1, 1}));
  // A limit of 0 means no rows, not an unlimited list.
  EXPECT_TRUE(f.store->recent_meetings(0).value().empty());
}

TEST(Listings, TranscriptLines) {
  StoreFixture f;
  const int64_t meeting = f.store
                              ->record_meeting("M", "s", "e", std::nullopt,
                                               {{"Speaker 1", 65432, 70000, "hello", {}},
                                                {"Speaker 2", 4500000, 4600000, "late", {}},
                                                {"Nobody", 0, 10, "first", {}}})
                              .value();
  RawDb(f.path).exec("UPDATE speakers SET display_name = NULL WHERE display_name = 'Nobody'");
  // Lines go by start time, not in the order given. 65432 ms is 65 whole seconds, shown as 01:05
  // with the rest dropped, and 4500000 ms is 75:00 because minutes do not roll over into hours. A
  // speaker whose name is NULL becomes "Unknown".
  EXPECT_EQ(f.store->session_transcript(meeting).value(),
            "[00:00] Unknown: first\n[01:05] Speaker 1: hello\n[75:00] Speaker 2: late");
  EXPECT_EQ(f.store->meeting_transcript(meeting).value(), f.store->session_transcript(meeting).value());
  const int64_t dictation = f.dictation("dictated words");
  // A dictation has no speaker, so its line carries no name, not even "Unknown".
  EXPECT_EQ(f.store->session_transcript(dictation).value(), "[00:00] dictated words");
  // A session that does not exist gives the same empty text as a meeting without segments, so
  // callers cannot tell the two apart by this result.
  EXPECT_EQ(f.store->session_transcript(999).value(), "");
  const int64_t empty = f.store->record_meeting("E", "s", "e", std::nullopt, {}).value();
  EXPECT_EQ(f.store->session_transcript(empty).value(), "");
}

}  // namespace
