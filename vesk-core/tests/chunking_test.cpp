// Cost rules of chunking and the embedding text of a chunk.
#include "vesk-core/src/knowledge/chunking.hpp"

#include <gtest/gtest.h>

namespace {

using vesk_core::knowledge::chunk_segments;
using vesk_core::knowledge::render_chunk_text;
using vesk_core::knowledge::SegmentRow;

SegmentRow row(int64_t id, std::optional<int64_t> speaker, std::string text) {
  return SegmentRow{id, speaker, speaker ? std::optional<std::string>("S" + std::to_string(*speaker)) : std::nullopt,
                    std::move(text)};
}

// seg_start/seg_end pairs of every chunk.
std::vector<std::pair<int64_t, int64_t>> bounds(const std::vector<SegmentRow>& rows) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& chunk : chunk_segments(rows)) out.emplace_back(chunk.seg_start_id, chunk.seg_end_id);
  return out;
}

TEST(Chunking, CostRules) {
  using Bounds = std::vector<std::pair<int64_t, int64_t>>;
  // A speaker change at cost 301 does not end the chunk; at 502 it does.
  EXPECT_EQ(
      bounds({row(1, 1, std::string(300, 'a')), row(2, 2, std::string(200, 'b')), row(3, 1, std::string(50, 'c'))}),
      (Bounds{{1, 2}, {3, 3}}));
  // 1402 + 700 is above 1600: two 700-byte segments per chunk.
  EXPECT_EQ(
      bounds({row(1, 1, std::string(700, 'a')), row(2, 1, std::string(700, 'a')), row(3, 1, std::string(700, 'a')),
              row(4, 1, std::string(700, 'a')), row(5, 1, std::string(700, 'a'))}),
      (Bounds{{1, 2}, {3, 4}, {5, 5}}));
  // Exactly 1600 still fits: 799 + 1 + 800 = 1600.
  EXPECT_EQ(bounds({row(1, 1, std::string(799, 'a')), row(2, 1, std::string(800, 'a'))}), (Bounds{{1, 2}}));
  // A single over-long segment is a chunk of its own.
  EXPECT_EQ(bounds({row(1, 1, "x"), row(2, 1, std::string(2000, 'a')), row(3, 1, "y")}),
            (Bounds{{1, 1}, {2, 2}, {3, 3}}));
  // Absent speakers are equal to each other and differ from a present one.
  EXPECT_EQ(bounds({row(1, {}, std::string(500, 'a')), row(2, {}, "b"), row(3, 1, "c")}), (Bounds{{1, 2}, {3, 3}}));
  // Trimmed bytes count, not characters: 'é' is two bytes.
  EXPECT_EQ(bounds({row(
                        1, 1,
                        "  " +
                            [] {
                              std::string s;
                              for (int i = 0; i < 200; ++i) s += "é";
                              return s;
                            }() +
                            "\n"),
                    row(2, 2, "b"), row(3, 1, "c")}),
            (Bounds{{1, 1}, {2, 3}}));
  EXPECT_TRUE(chunk_segments({}).empty());
}

TEST(Chunking, BlankSegmentsCountOneAndBelongToAChunk) {
  const std::vector<SegmentRow> rows = {row(1, 1, "  "), row(2, 1, " Hello "), row(3, 1, "\t")};
  const auto chunks = chunk_segments(rows);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text, "Hello");
  EXPECT_EQ(chunks[0].seg_start_id, 1);
  EXPECT_EQ(chunks[0].seg_end_id, 3);
  EXPECT_EQ(chunk_segments(std::vector<SegmentRow>{row(7, {}, " ")})[0].text, "");
}

TEST(Chunking, EmbeddingTextHasOneParagraphPerTurn) {
  const std::vector<SegmentRow> rows = {{1, 1, "A", "Hello"},   {2, 1, "A", " there "}, {3, 2, "B", "Hi"},
                                        {4, 2, "B", "  "},      {5, {}, {}, "ok"},      {6, {}, {}, "fine"},
                                        {7, 3, {}, "nameless"}, {8, 3, {}, "same"}};
  EXPECT_EQ(render_chunk_text(rows), "A: Hello there\nB: Hi\nok\nfine\nnameless same");
  EXPECT_EQ(chunk_segments(rows)[0].text, "Hello there Hi ok fine nameless same");
}

}  // namespace
