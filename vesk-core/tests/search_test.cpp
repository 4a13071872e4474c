// Hybrid search: escaping, fusion, snippets, filters and fallbacks.
#include <gtest/gtest.h>

#include "vesk-core/src/knowledge/search_ranking.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace {

using vesk_core::knowledge::escape_fts_query;
using vesk_core::knowledge::escape_like;
using vesk_core::knowledge::make_snippet;
using vesk_core::knowledge::rrf_fuse;
using vesk_core::testing::RawDb;
using vesk_core::testing::StoreFixture;

TEST(SearchRanking, EscapesEveryTermAsAPhrase) {
  EXPECT_EQ(escape_fts_query("foo bar"), R"("foo" "bar")");
  EXPECT_EQ(escape_fts_query(R"(say "hi" now)"), R"("say" """hi""" "now")");
  EXPECT_EQ(escape_fts_query("  a\u3000b\t"), R"("a" "b")");
  EXPECT_EQ(escape_like(R"(100%_\x)"), R"(100\%\_\\x)");
}

TEST(SearchRanking, FusesByReciprocalRank) {
  const std::vector<std::vector<int64_t>> lists = {{7, 3, 9}, {3, 8}};
  const auto fused = rrf_fuse(lists, 60.0);
  ASSERT_EQ(fused.size(), 4u);
  EXPECT_EQ(fused[0].first, 3);
  EXPECT_DOUBLE_EQ(fused[0].second, 1.0 / 62 + 1.0 / 61);
  // 7 (first keyword) and 8 (second vector) ... 7 scores 1/61, 8 scores 1/62.
  EXPECT_EQ(fused[1], (std::pair<int64_t, double>{7, 1.0 / 61}));
  EXPECT_EQ(fused[2].first, 8);
  EXPECT_EQ(fused[3].first, 9);
  // Equal scores: lower id first, whatever the input order.
  const std::vector<std::vector<int64_t>> tie = {{20}, {10}};
  EXPECT_EQ(rrf_fuse(tie, 60.0)[0].first, 10);
}

TEST(SearchRanking, SnippetWindows) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 3);  // no 'z' anywhere
  const auto with_match_at = [&](size_t at) {
    std::string t = text;
    t.replace(at, 3, "ZZZ");
    return t;
  };
  const std::string ellipsis = "…";
  EXPECT_EQ(make_snippet(with_match_at(100), "zzz"), ellipsis + with_match_at(100).substr(20, 240) + ellipsis);
  EXPECT_EQ(make_snippet(with_match_at(290), "zzz"), ellipsis + with_match_at(290).substr(60, 240));
  EXPECT_EQ(make_snippet(with_match_at(50), "zzz"), with_match_at(50).substr(0, 240) + ellipsis);
  EXPECT_EQ(make_snippet(text, "zzz"), text.substr(0, 240) + ellipsis);
  EXPECT_EQ(make_snippet(text.substr(0, 240), "zzz"), text.substr(0, 240));
  // The earliest match over all terms wins; positions count characters, not bytes.
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "é";
  accented += "MATCH";
  for (int i = 0; i < 300; ++i) accented += "ü";
  const std::string snippet = make_snippet(accented, "nothing match");
  EXPECT_TRUE(snippet.starts_with("…" + std::string("é")));
  EXPECT_EQ(vesk_core::knowledge::code_point_count(snippet), 242u);
  EXPECT_EQ(snippet.find("MATCH"), std::string("…").size() + 80 * 2);
}

struct SearchFixture : StoreFixture {
  int64_t budget = 0, picnic = 0, meeting = 0;
  int64_t project = 0;
  SearchFixture() {
    budget = dictation("the quarterly budget needs review");
    picnic = dictation("plan the company picnic for friday");
    meeting = store
                  ->record_meeting("Sync", "2026-02-01T10:00:00.000Z", "e", std::nullopt,
                                   {{"Dana", 4000, 5000, "budget numbers look fine", {}}})
                  .value();
    project = store->create_project("Finance", std::nullopt).value();
    store->assign_session(meeting, project).value();
    store->index_pending(models()).value();
  }
  // A second handle whose model cannot be created: searches run keyword-only.
  std::shared_ptr<vesk_core::ffi::VeskStore> keyword_store() {
    return vesk_core::ffi::VeskStore::open_read_only(path.string(), vesk_core::testing::fake_factory(log)).value();
  }
  std::string keyword_only() const { return (dir / "missing").string(); }
  std::vector<int64_t> session_ids(const std::vector<vesk_core::ffi::SearchHit>& hits) {
    std::vector<int64_t> ids;
    for (const auto& hit : hits) ids.push_back(hit.session_id);
    return ids;
  }
};

TEST(Search, KeywordOnlyScoresByKeywordRank) {
  SearchFixture f;
  const auto hits = f.keyword_store()->search("  budget  ", {}, {}, 10, f.keyword_only()).value();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61);
  EXPECT_DOUBLE_EQ(hits[1].score, 1.0 / 62);
  for (const auto& hit : hits) {
    if (hit.session_id == f.meeting) {
      EXPECT_EQ(hit.kind, "meeting");
      EXPECT_EQ(hit.title, "Sync");
      EXPECT_EQ(hit.started_at, "2026-02-01T10:00:00.000Z");
      EXPECT_EQ(hit.t_start_ms, 4000);
      EXPECT_EQ(hit.speaker, "Dana");
      EXPECT_EQ(hit.snippet, "budget numbers look fine");
    } else {
      EXPECT_EQ(hit.kind, "dictation");
      EXPECT_EQ(hit.t_start_ms, 0);
      EXPECT_EQ(hit.speaker, std::nullopt);
    }
  }
}

TEST(Search, HybridPutsChunksInBothListsFirst) {
  SearchFixture f;
  const auto hits = f.store->search("quarterly budget review", {}, {}, 10, f.models()).value();
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].session_id, f.budget);
  EXPECT_DOUBLE_EQ(hits[0].score, 2.0 / 61);
  // The vector list reaches chunks the keywords miss.
  EXPECT_EQ(hits.size(), 3u);
  EXPECT_EQ(f.log->last_texts,
            std::vector<std::string>{std::string(vesk_core::knowledge::kQueryInstruction) + "quarterly budget review"});
}

TEST(Search, FiltersLimitsAndEmptyQueries) {
  SearchFixture f;
  const std::string keyword_only = f.keyword_only();
  auto keywords = f.keyword_store();
  EXPECT_EQ(f.session_ids(keywords->search("budget", f.project, {}, 10, keyword_only).value()),
            std::vector<int64_t>{f.meeting});
  EXPECT_EQ(f.session_ids(keywords->search("budget", {}, "dictation", 10, keyword_only).value()),
            std::vector<int64_t>{f.budget});
  EXPECT_EQ(keywords->search("budget", {}, {}, 1, keyword_only).value().size(), 1u);
  const int calls = f.log->calls;
  EXPECT_TRUE(f.store->search("   ", {}, {}, 10, f.models()).value().empty());
  EXPECT_TRUE(f.store->search("budget", {}, {}, 0, f.models()).value().empty());
  EXPECT_EQ(f.log->calls, calls);
  // Operators and prefix stars are plain words.
  EXPECT_TRUE(keywords->search("budget OR picnic", {}, {}, 10, keyword_only).value().empty());
  EXPECT_TRUE(keywords->search("budg*", {}, {}, 10, keyword_only).value().empty());
  EXPECT_TRUE(keywords->search("NOT budget", {}, {}, 10, keyword_only).value().empty());
}

TEST(Search, DeletedChunksAreSkipped) {
  SearchFixture f;
  ASSERT_TRUE(f.store->delete_dictation(f.budget).has_value());
  // The vector of the deleted chunk is still there until indexing; the hit is skipped.
  const auto hits = f.store->search("quarterly budget review", {}, {}, 10, f.models()).value();
  for (const auto& hit : hits) EXPECT_NE(hit.session_id, f.budget);
  EXPECT_EQ(hits.size(), 2u);
}

// A hit carries the time and speaker of the words it matched, not those of its
// chunk's first segment; a hit with no matching word (found by meaning only) keeps
// the first segment's.
TEST(Search, HitIsLabelledWithTheSegmentOfTheMatch) {
  StoreFixture f;
  f.store
      ->record_meeting("Pricing", "2026-02-01T10:00:00.000Z", "e", std::nullopt,
                       {{"Ann", 0, 5000, "welcome to the pricing call", {}},
                        {"Bob", 6000, 9000, "   ", {}},
                        {"Bob", 9000, 12000, "the enterprise tier costs more", {}},
                        {"Ann", 12000, 15000, "agreed, and the rollout waits", {}}})
      .value();
  f.store->index_pending(f.models()).value();
  ASSERT_EQ(f.sql("SELECT count(*) FROM chunks"), "1");
  struct Case {
    std::string query;
    int64_t t_start_ms;
    std::string speaker;
  };
  for (const Case& c : std::vector<Case>{{"pricing", 0, "Ann"},
                                         {"enterprise tier", 9000, "Bob"},
                                         {"TIER agreed", 9000, "Bob"},
                                         {"rollout", 12000, "Ann"},
                                         {"zzz", 0, "Ann"}}) {
    const auto hits = f.store->search(c.query, {}, {}, 1, f.models()).value();
    ASSERT_EQ(hits.size(), 1u) << c.query;
    EXPECT_EQ(hits[0].t_start_ms, c.t_start_ms) << c.query;
    EXPECT_EQ(hits[0].speaker, c.speaker) << c.query;
  }
}

// When the full-text index cannot be queried, a substring match runs instead, in
// which % and _ in the query are plain characters.
TEST(Search, LikeFallbackTakesWildcardsLiterally) {
  SearchFixture f;
  f.dictation("growth was 50% this year");
  f.dictation("growth was 50 units");
  f.dictation("snake_case names");
  f.dictation("snakeXcase names");
  f.store->index_pending(f.models()).value();
  // A full-text query that runs and finds nothing does not fall back.
  EXPECT_TRUE(f.keyword_store()->search("e_c", {}, {}, 10, f.keyword_only()).value().empty());
  RawDb(f.path).exec("DROP TABLE chunks_fts");  // makes the FTS statement fail
  const std::string keyword_only = f.keyword_only();
  auto store = f.keyword_store();
  const auto percent = store->search("50%", {}, {}, 10, keyword_only).value();
  ASSERT_EQ(percent.size(), 1u);
  EXPECT_EQ(percent[0].snippet, "growth was 50% this year");
  const auto underscore = store->search("snake_case", {}, {}, 10, keyword_only).value();
  ASSERT_EQ(underscore.size(), 1u);
  EXPECT_EQ(underscore[0].snippet, "snake_case names");
  // Newest first in the fallback.
  const auto both = store->search("names", {}, {}, 10, keyword_only).value();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].snippet, "snakeXcase names");
}

// FTS5's tokenizer keeps a run of Han or kana characters up to the punctuation as one
// token: a word inside it is found as a substring of the chunk, with every other term of
// the query, and ranked with the index's hits (a chunk in both lists first). Queries in
// scripts written with spaces search as they did.
TEST(Search, WordsOfScriptsWrittenWithoutSpacesAreFoundInsideTheirRun) {
  using vesk_core::knowledge::substring_terms;
  EXPECT_TRUE(substring_terms("quarterly budget review").empty());
  EXPECT_TRUE(substring_terms("Größe café Москва").empty());
  EXPECT_EQ(substring_terms("budget  预算"), (std::vector<std::string_view>{"budget", "预算"}));
  for (const char* query : {"予算", "カレー", "예산", "งบประมาณ", "𠀋"})
    EXPECT_EQ(substring_terms(query).size(), 1u) << query;

  SearchFixture f;
  const auto whole = f.dictation("预算。");
  const auto clause = f.dictation("记得给财务部门发送预算表格。");
  const auto japanese = f.dictation("明日の会議で予算を確認します。");
  const auto mixed = f.dictation("The budget 预算表 for March");
  f.store->index_pending(f.models()).value();
  auto store = f.keyword_store();
  const auto search = [&](const std::string& query) {
    return f.session_ids(store->search(query, {}, {}, 10, f.keyword_only()).value());
  };
  EXPECT_EQ(search("预算"), (std::vector<int64_t>{whole, mixed, clause}));
  EXPECT_EQ(search("财务部门"), (std::vector<int64_t>{clause}));
  EXPECT_EQ(search("予算"), (std::vector<int64_t>{japanese}));
  EXPECT_EQ(search("BUDGET 预算"), (std::vector<int64_t>{mixed}));
  EXPECT_TRUE(search("会計").empty());
  const auto hits = store->search("部门", {}, {}, 10, f.keyword_only()).value();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "记得给财务部门发送预算表格。");
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61);
  // The keyword ranking of an English query is the one it was.
  const auto budget = store->search("budget", {}, {}, 10, f.keyword_only()).value();
  ASSERT_EQ(budget.size(), 3u);
  EXPECT_DOUBLE_EQ(budget[0].score, 1.0 / 61);
}

// A NUL character would end both the full-text query and the substring pattern
// early ("budget" alone here), so such a query is refused rather than answered wrongly.
TEST(Search, RefusesANulCharacter) {
  SearchFixture f;
  const std::string query("budget\0picnic", 13);
  for (auto store : {f.store, f.keyword_store()}) {
    const auto refused = store->search(query, {}, {}, 10, f.keyword_only());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "query must not contain a NUL character");
  }
}

TEST(Search, ReadOnlyStoreAnswersSearches) {
  SearchFixture f;
  auto reader = vesk_core::ffi::VeskStore::open_read_only(f.path.string(), vesk_core::testing::fake_factory(f.log));
  ASSERT_TRUE(reader.has_value());
  const auto hits = (*reader)->search("picnic", {}, {}, 5, f.models()).value();
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].session_id, f.picnic);
}

}  // namespace
