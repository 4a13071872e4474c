#pragma once
// Cutting a session's segments into retrieval chunks, and the text a chunk is
// embedded as.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk_core::knowledge {

// A segment as chunking and rendering read it, in session order (t_start_ms, id).
struct SegmentRow {
  int64_t id = 0;
  std::optional<int64_t> speaker_id;
  std::optional<std::string> display_name;
  std::string text;
};

struct Chunk {
  std::string text;  // trimmed, non-empty segment texts joined by single spaces
  int64_t seg_start_id = 0;
  int64_t seg_end_id = 0;
};

// A speaker change ends a chunk once its cost (trimmed UTF-8 bytes + 1 per
// segment) is above 400; a segment that would take the cost above 1600 starts a
// new one.
std::vector<Chunk> chunk_segments(std::span<const SegmentRow> rows);

// One paragraph per speaker turn, "Name: text", paragraphs joined by line feeds.
std::string render_chunk_text(std::span<const SegmentRow> rows);

}  // namespace vesk_core::knowledge
