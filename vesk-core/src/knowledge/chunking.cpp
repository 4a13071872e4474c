#include "vesk-core/src/knowledge/chunking.hpp"

#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::knowledge {

namespace {

constexpr size_t kSpeakerChangeCost = 400;
constexpr size_t kMaxChunkCost = 1600;

Chunk finish_chunk(std::span<const SegmentRow> segments) {
  Chunk chunk{{}, segments.front().id, segments.back().id};
  for (const auto& segment : segments) {
    const std::string_view text = trim_white_space(segment.text);
    if (text.empty()) continue;
    if (!chunk.text.empty()) chunk.text += ' ';
    chunk.text += text;
  }
  return chunk;
}

}  // namespace

std::vector<Chunk> chunk_segments(std::span<const SegmentRow> rows) {
  std::vector<Chunk> chunks;
  size_t begin = 0;  // first row of the current chunk
  size_t cost = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t bytes = trim_white_space(rows[i].text).size();
    if (i > begin) {
      const bool speaker_changed = rows[i - 1].speaker_id != rows[i].speaker_id;
      if ((speaker_changed && cost > kSpeakerChangeCost) || cost + bytes > kMaxChunkCost) {
        chunks.push_back(finish_chunk(rows.subspan(begin, i - begin)));
        begin = i;
        cost = 0;
      }
    }
    cost += bytes + 1;
  }
  if (begin < rows.size()) chunks.push_back(finish_chunk(rows.subspan(begin)));
  return chunks;
}

std::string render_chunk_text(std::span<const SegmentRow> rows) {
  std::vector<std::string> paragraphs;
  std::optional<int64_t> previous_speaker;
  for (const auto& row : rows) {
    const std::string_view text = trim_white_space(row.text);
    if (text.empty()) continue;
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
