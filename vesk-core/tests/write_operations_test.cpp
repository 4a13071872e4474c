// Recording dictations and meetings, projects and the dictionary.
#include <gtest/gtest.h>

#include "vesk-core/tests/store_fixture.hpp"

namespace {

using vesk_core::ffi::DictationInput;
using vesk_core::ffi::DictionaryEntry;
using vesk_core::ffi::MeetingSegmentInput;
using vesk_core::testing::RawDb;
using vesk_core::testing::StoreFixture;

// Each case gives the raw and cleaned text plus a duration, then the title, cleaned-note count and
// segment end that should result. The title comes from the cleaned text when there is one and from
// the raw text otherwise.
TEST(WriteOperations, RecordDictationStoresTitleSegmentAndCleanedNote) {
  struct Case {
    std::string raw;
    std::optional<std::string> cleaned;
    int64_t duration_ms;
    std::string title;
    std::string note_count;
    std::string segment_end;
  };
  const std::string hundred(100, 'x');
  // The title stops at the first line break, \r included, and at 60 characters. The limit counts
  // characters, not bytes: "ünïcödé " is 8 characters but 12 bytes in UTF-8, so 52 of the 70 y's
  // still fit. A duration of -5 is stored as 0.
  const Case cases[] = {
      {"um send the report", "Send the report.", 1500, "Send the report.", "1", "1500"},
      {"same text", "same text", 10, "same text", "0", "10"},
      {"raw", "First line\r\nsecond line", 10, "First line", "1", "10"},
      {hundred, std::nullopt, 10, hundred.substr(0, 60), "0", "10"},
      {"", std::nullopt, -5, "", "0", "0"},
      {"ünïcödé " + std::string(70, 'y'), std::nullopt, 1, "ünïcödé " + std::string(52, 'y'), "0", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // A fresh store for each case keeps the counts at 0 or 1 and lets the unfiltered queries below
    // see one dictation's rows only.
    StoreFixture f;
    auto id = f.store->record_dictation(c.raw, c.cleaned, "com.example.editor", "2026-01-31T09:05:07.123Z",
                                        "2026-01-31T09:05:09.000Z", c.duration_ms);
    ASSERT_TRUE(id.has_value()) << id.error().message;
    EXPECT_EQ(f.sql("SELECT title FROM sessions WHERE title IS NOT NULL"), c.title);
    // A cleaned note is written only when the cleaned text differs from the raw text, so "same
    // text" given twice stores none.
    EXPECT_EQ(f.sql("SELECT count(*) FROM notes WHERE kind = 'cleaned'"), c.note_count);
    // The segment keeps the raw wording and runs from 0 to the duration, with negative durations
    // raised to 0.
    EXPECT_EQ(f.sql("SELECT t_start_ms || ':' || t_end_ms || ':' || text FROM segments"),
              "0:" + c.segment_end + ":" + c.raw);
    const auto recent = f.store->recent_dictations(5).value();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].raw_text, c.raw);
    // Cleaned text equal to the raw text was never stored as a note, so it reads back as nullopt
    // rather than as a copy.
    EXPECT_EQ(recent[0].cleaned_text, c.note_count == "1" ? c.cleaned : std::nullopt);
    EXPECT_EQ(recent[0].app_context, "com.example.editor");
    EXPECT_EQ(recent[0].started_at, "2026-01-31T09:05:07.123Z");
    EXPECT_EQ(recent[0].duration_ms, std::stoll(c.segment_end));
  }
}

// A failure after the session row was written leaves no session behind.
TEST(WriteOperations, RecordDictationIsAllOrNothing) {
  StoreFixture f;
  RawDb raw(f.path);
  // RAISE(ABORT) undoes only the failing statement and leaves the surrounding transaction open.
  // The session row is gone afterwards only if the store rolls the whole transaction back. The raw
  // and cleaned texts must differ here, or no note would be inserted and the trigger would not
  // fire.
  ASSERT_TRUE(
      raw.exec("CREATE TRIGGER refuse_notes BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'no notes'); END"));
  auto id = f.store->record_dictation("raw", "cleaned", std::nullopt, "s", "e", 1);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message, "no notes");
  EXPECT_EQ(f.sql("SELECT (SELECT count(*) FROM sessions) || (SELECT count(*) FROM segments)"), "00");
}

// Many dictations in one commit store the same rows as one call each, and a failure
// part-way stores none of them.
TEST(WriteOperations, RecordDictationsStoresThemAllInOneTransactionOrNone) {
  const std::vector<DictationInput> dictations = {
      {"um send the report", "Send the report.", "com.example.editor", "2026-01-31T09:05:07Z", "2026-01-31T09:05:09Z",
       1500},
      {"same text", "same text", std::nullopt, "2026-01-31T09:06:00Z", "2026-01-31T09:06:01Z", -5},
      {"third", std::nullopt, std::nullopt, "2026-01-31T09:07:00Z", "2026-01-31T09:07:01Z", 10},
  };
  // Both stores start empty, so their row ids should run alike and the session_id values can be
  // compared directly.
  StoreFixture one, many;
  for (const auto& d : dictations) {
    ASSERT_TRUE(one.store->record_dictation(d.raw_text, d.cleaned_text, d.app_context, d.started_at, d.ended_at,
                                            d.duration_ms));
  }
  ASSERT_TRUE(many.store->record_dictations(dictations).has_value());
  // In SQL, joining NULL with || makes the whole result NULL. quote() turns a missing title or
  // app_context into the text NULL, so the other columns of that row are still compared.
  for (const std::string rows :
       {"SELECT quote(kind) || quote(title) || quote(started_at) || quote(ended_at) || quote(app_context) FROM "
        "sessions",
        "SELECT session_id || ':' || t_start_ms || ':' || t_end_ms || ':' || text FROM segments",
        "SELECT session_id || ':' || kind || ':' || content FROM notes"}) {
    EXPECT_EQ(many.sql(rows + " ORDER BY id"), one.sql(rows + " ORDER BY id")) << rows;
  }
  // An empty batch is a success, not an error.
  EXPECT_TRUE(many.store->record_dictations({}).has_value());

  StoreFixture failing;
  RawDb raw(failing.path);
  // The trigger runs before the insert and counts the rows already present, so a count of 2 means
  // the third session is being added. The first two are in the open transaction by then and must
  // disappear with it.
  ASSERT_TRUE(
      raw.exec("CREATE TRIGGER third BEFORE INSERT ON sessions WHEN (SELECT count(*) FROM sessions) = 2"
               " BEGIN SELECT RAISE(ABORT, 'third dictation refused'); END"));
  const auto outcome = failing.store->record_dictations(dictations);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "third dictation refused");
  EXPECT_EQ(failing.sql("SELECT (SELECT count(*) FROM sessions) || (SELECT count(*) FROM segments) ||"
                        " (SELECT count(*) FROM notes)"),
            "000");
}

// Start times are matched as exact text and only dictations are returned, so the meeting that
// starts at the same instant is left out.
TEST(WriteOperations, DictationsStartedAtFindsExactlyThoseInstants) {
  StoreFixture f;
  const auto at = [&](const std::string& text, const std::string& started) {
    return f.store->record_dictation(text, std::nullopt, std::nullopt, started, started, 1000).value();
  };
  const int64_t first = at("first", "2026-01-01T00:00:01Z");
  at("other", "2026-01-01T00:00:02Z");
  const int64_t third = at("third", "2026-01-01T00:00:01Z");
  ASSERT_TRUE(f.store->record_meeting("M", "2026-01-01T00:00:01Z", "e", std::nullopt, {{"A", 0, 1, "x", {}}}));
  // The instant asked for twice still yields each dictation once, and an instant with no dictation
  // adds nothing: three requested values give two results.
  const auto found =
      f.store->dictations_started_at({"2026-01-01T00:00:01Z", "2026-01-01T00:00:09Z", "2026-01-01T00:00:01Z"}).value();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, first);
  EXPECT_EQ(found[1].id, third);
  EXPECT_EQ(found[1].raw_text, "third");
  // Without the trailing Z the text differs from what was stored, so nothing matches.
  EXPECT_TRUE(f.store->dictations_started_at({"2026-01-01T00:00:01"}).value().empty());
  EXPECT_TRUE(f.store->dictations_started_at({}).value().empty());
}

// Labels are compared with case, so speaker_00 is a different person from SPEAKER_00. The four
// segments therefore use three speakers, numbered in order of first appearance: 1,2,1,3.
TEST(WriteOperations, RecordMeetingMakesOneSpeakerPerExactLabel) {
  StoreFixture f;
  const std::vector<MeetingSegmentInput> segments = {
      {"SPEAKER_00", 0, 900, "hello", 0.9},
      {"SPEAKER_01", 1000, 2000, "hi there", std::nullopt},
      {"SPEAKER_00", 2100, 3000, "let's start", 0.5},
      {"speaker_00", 3100, 3500, "me too", 0.7},
  };
  auto id = f.store->record_meeting("Weekly", "s", "e", "/rec/a.wav", segments);
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(f.sql("SELECT count(*) FROM speakers"), "3");
  EXPECT_EQ(f.sql("SELECT label FROM session_speakers ORDER BY speaker_id"), "SPEAKER_00,SPEAKER_01,speaker_00");
  EXPECT_EQ(f.sql("SELECT speaker_id FROM segments ORDER BY id"), "1,2,1,3");
  // coalesce makes the missing confidence visible as text in the joined result.
  EXPECT_EQ(f.sql("SELECT coalesce(confidence, 'NULL') FROM segments ORDER BY id"), "0.9,NULL,0.5,0.7");
  EXPECT_EQ(f.sql("SELECT display_name FROM speakers ORDER BY id"), "SPEAKER_00,SPEAKER_01,speaker_00");

  // A second meeting with the same labels gets its own speakers.
  ASSERT_TRUE(f.store->record_meeting(std::nullopt, "s", "e", std::nullopt, {segments[0]}).has_value());
  // Speakers are not shared between meetings: SPEAKER_00 appears again and still adds a fourth
  // row.
  EXPECT_EQ(f.sql("SELECT count(*) FROM speakers"), "4");
  // With no segments the meeting is a session alone.
  ASSERT_TRUE(f.store->record_meeting(std::nullopt, "s", "e", std::nullopt, {}).has_value());
  EXPECT_EQ(f.sql("SELECT count(*) FROM sessions"), "3");
}

TEST(WriteOperations, RecordMeetingRollsBackWhenASegmentFails) {
  StoreFixture f;
  RawDb raw(f.path);
  ASSERT_TRUE(
      raw.exec("CREATE TRIGGER third BEFORE INSERT ON segments WHEN (SELECT count(*) FROM segments) = 2"
               " BEGIN SELECT RAISE(ABORT, 'third segment refused'); END"));
  // The third segment reuses label A, so the failure comes when speakers are already needed for A
  // and B. The rollback has to remove them along with the session and the first two segments.
  auto id = f.store->record_meeting("M", "s", "e", std::nullopt,
                                    {{"A", 0, 1, "one", {}}, {"B", 1, 2, "two", {}}, {"A", 2, 3, "three", {}}});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message, "third segment refused");
  EXPECT_EQ(f.sql("SELECT (SELECT count(*) FROM sessions) || (SELECT count(*) FROM speakers) ||"
                  " (SELECT count(*) FROM segments)"),
            "000");
}

TEST(WriteOperations, RecentDictationsCountAndDelete) {
  StoreFixture f;
  const int64_t first = f.dictation("first");
  const int64_t second = f.dictation("second");
  const int64_t meeting = f.store->record_meeting("M", "s", "e", std::nullopt, {{"A", 0, 1, "x", {}}}).value();
  // The meeting is a session too, but it is not counted as a dictation: three sessions, two
  // dictations.
  EXPECT_EQ(f.store->dictation_count().value(), 2);
  EXPECT_EQ(f.store->recent_dictations(1).value().at(0).id, second);
  EXPECT_TRUE(f.store->recent_dictations(0).value().empty());

  // Deleting a meeting's id or an unknown id through this call succeeds and removes nothing, so
  // all three sessions remain.
  ASSERT_TRUE(f.store->delete_dictation(meeting).has_value());
  ASSERT_TRUE(f.store->delete_dictation(999).has_value());
  EXPECT_EQ(f.sql("SELECT count(*) FROM sessions"), "3");
  ASSERT_TRUE(f.store->delete_dictation(first).has_value());
  EXPECT_EQ(f.store->dictation_count().value(), 1);
  // Deleting a dictation takes its segments with it, leaving no rows that point at a missing
  // session.
  EXPECT_EQ(f.sql("SELECT count(*) FROM segments WHERE session_id = " + std::to_string(first)), "0");
}

TEST(WriteOperations, ProjectsCarryTheirVectorsAlong) {
  StoreFixture f;
  const int64_t session = f.dictation("quarterly budget");
  // Indexing has to come before the assignment, because the test needs an existing
  // chunk_embeddings row whose project_id can be followed.
  ASSERT_TRUE(f.store->index_pending(f.models()).has_value());
  const int64_t project = f.store->create_project("Budget", "numbers").value();

  ASSERT_TRUE(f.store->assign_session(session, project).has_value());
  EXPECT_EQ(f.sql("SELECT project_id FROM sessions"), std::to_string(project));
  EXPECT_EQ(f.sql("SELECT project_id FROM chunk_embeddings"), std::to_string(project));
  ASSERT_TRUE(f.store->assign_session(session, std::nullopt).has_value());
  EXPECT_EQ(f.sql("SELECT coalesce(project_id, 'NULL') FROM sessions"), "NULL");
  // chunk_embeddings marks "no project" with 0 where sessions uses NULL. Both copies must change
  // together.
  EXPECT_EQ(f.sql("SELECT project_id FROM chunk_embeddings"), "0");

  ASSERT_TRUE(f.store->assign_session(session, project).has_value());
  // Deleting a project keeps its sessions and vectors and only detaches them, with the same NULL
  // and 0 as an explicit unassignment.
  ASSERT_TRUE(f.store->delete_project(project).has_value());
  EXPECT_EQ(f.sql("SELECT coalesce(project_id, 'NULL') FROM sessions"), "NULL");
  EXPECT_EQ(f.sql("SELECT project_id FROM chunk_embeddings"), "0");

  // A project that does not exist fails the foreign key and changes nothing.
  auto missing = f.store->assign_session(session, 4242);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "FOREIGN KEY constraint failed");
  EXPECT_EQ(f.sql("SELECT coalesce(project_id, 'NULL') FROM sessions"), "NULL");

  auto duplicate = f.store->create_project("Alpha", std::nullopt);
  ASSERT_TRUE(duplicate.has_value());
  // Project names are unique with case taken into account, so "alpha" can stand beside "Alpha";
  // only the exact repeat below is refused.
  EXPECT_TRUE(f.store->create_project("alpha", std::nullopt).has_value());
  auto again = f.store->create_project("Alpha", std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "UNIQUE constraint failed: projects.name");
}

TEST(WriteOperations, DictionaryNormalisesAliasesAndSortsWithoutCase) {
  StoreFixture f;
  // Term and aliases are trimmed first. Then "zorben" is dropped as a repeat of "Zorben" ignoring
  // case, " " as blank, and "ZORBIN" as the term itself. The first spelling of an alias is the one
  // kept.
  auto id = f.store->add_dictionary_term("  Zorbin\t", {"Zorben", "zorben", " ", "ZORBIN", " Zorbin2 "});
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(f.sql("SELECT term || ' ' || aliases FROM dictionary"), R"(Zorbin ["Zorben","Zorbin2"])");

  auto duplicate = f.store->add_dictionary_term("Zorbin", {});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: dictionary.term");
  // Aliases are compared without case, but terms are not: "zorbin" is accepted next to "Zorbin".
  EXPECT_TRUE(f.store->add_dictionary_term("zorbin", {}).has_value());
  for (const char* blank : {"", "   ", "\u3000\n"}) {
    auto empty = f.store->add_dictionary_term(blank, {});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "dictionary term cannot be empty");
    EXPECT_EQ(f.store->update_dictionary_term(*id, blank, {}, true).error().message, "dictionary term cannot be empty");
  }

  ASSERT_TRUE(f.store->update_dictionary_term(*id, "cherry", {"cheri"}, false).has_value());
  ASSERT_TRUE(f.store->add_dictionary_term("apple", {}).has_value());
  const int64_t banana = f.store->add_dictionary_term("Banana", {"bananna"}).value();
  // Aliases that do not parse as JSON must not make the listing fail; the entry comes back with an
  // empty alias list.
  RawDb(f.path).exec("UPDATE dictionary SET aliases = 'not json' WHERE term = 'apple'");
  ASSERT_TRUE(f.store->delete_dictionary_term(999).has_value());

  // Order ignores case. Plain byte order would put "Banana" before "apple", since capitals sort
  // ahead of small letters.
  const auto entries = f.store->list_dictionary().value();
  ASSERT_EQ(entries.size(), 4u);
  // The id of "apple" was not kept when it was added, so the expected entry borrows it and only
  // the other fields are really compared.
  EXPECT_EQ(entries[0], (DictionaryEntry{entries[0].id, "apple", {}, true}));
  EXPECT_EQ(entries[1], (DictionaryEntry{banana, "Banana", {"bananna"}, true}));
  EXPECT_EQ(entries[2], (DictionaryEntry{*id, "cherry", {"cheri"}, false}));
  EXPECT_EQ(entries[3].term, "zorbin");

  ASSERT_TRUE(f.store->delete_dictionary_term(banana).has_value());
  EXPECT_EQ(f.store->list_dictionary().value().size(), 3u);
}

}  // namespace
