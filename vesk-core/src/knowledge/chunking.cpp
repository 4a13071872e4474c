/*
 * Groups consecutive segments into chunks of joined text, and renders segments as paragraphs by
 * speaker. Chunking is one greedy pass that closes a chunk just before the segment that would not
 * fit, so each row lands in exactly one chunk, in order. Both paths trim the texts and leave blank
 * ones out of the output.
 */
#include "vesk-core/src/knowledge/chunking.hpp"

#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::knowledge {

namespace {

constexpr size_t kSpeakerChangeCost = 400;
constexpr size_t kMaxChunkCost = 1600;

// `trimmed` holds the segments' texts trimmed.
Chunk finish_chunk(std::span<const SegmentRow> segments, std::span<const std::string_view> trimmed) {
  // The ids span blank segments too; `segments` must not be empty.
  Chunk chunk{{}, segments.front().id, segments.back().id};
  for (const std::string_view text : trimmed) {
    if (text.empty()) continue;
    if (!chunk.text.empty()) chunk.text += ' ';
    chunk.text += text;
  }
  return chunk;
}

}  // namespace

std::vector<Chunk> chunk_segments(std::span<const SegmentRow> rows) {
  std::vector<std::string_view> trimmed;
  trimmed.reserve(rows.size());
  for (const auto& row : rows) trimmed.push_back(trim_white_space(row.text));
  const auto finish = [&](size_t first, size_t count) {
    return finish_chunk(rows.subspan(first, count), std::span(trimmed).subspan(first, count));
  };
  std::vector<Chunk> chunks;
  size_t begin = 0;  // first row of the current chunk
  size_t cost = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t bytes = trimmed[i].size();
    if (i > begin) {
      const bool speaker_changed = rows[i - 1].speaker_id != rows[i].speaker_id;
      // `cost + bytes` is the joined length with this row added. Five rows of 300 bytes cost 1505,
      // and a sixth would make 1805, so it starts a new chunk. A row above the limit gets a chunk
      // of its own.
      if ((speaker_changed && cost > kSpeakerChangeCost) || cost + bytes > kMaxChunkCost) {
        chunks.push_back(finish(begin, i - begin));
        begin = i;
        cost = 0;
      }
    }
    cost += bytes + 1;
  }
  if (begin < rows.size()) chunks.push_back(finish(begin, rows.size() - begin));
  return chunks;
}

std::string render_chunk_text(std::span<const SegmentRow> rows) {
  std::vector<std::string> paragraphs;
  std::optional<int64_t> previous_speaker;
  for (const auto& row : rows) {
    const std::string_view text = trim_white_space(row.text);
    if (text.empty()) continue;
    // Blank rows were skipped, so they don't split a speaker's paragraph. Rows without a speaker
    // id are not merged, as two unknown speakers may differ.
    if (!paragraphs.empty() && previous_speaker && row.speaker_id && *previous_speaker == *row.speaker_id) {
      paragraphs.back() += ' ';
      paragraphs.back() += text;
      continue;
    }
    paragraphs.push_back(row.display_name ? *row.display_name + ": " + std::string(text) : std::string(text));
    previous_speaker = row.speaker_id;
  }
  std::string joined;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += paragraphs[i];
  }
  return joined;
}

}  // namespace vesk_core::knowledge
