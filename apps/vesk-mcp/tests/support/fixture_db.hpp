#pragma once
#include <cstdint>
#include <filesystem>

#include "vesk-core/src/knowledge/Embedder.hpp"

namespace vesk_mcp::testing {

// The sessions and projects of the fixture database, as the store numbered them.
struct FixtureIds {
  std::int64_t alpha = 0;     // project "Alpha", description "Roadmap work", holds `planning`
  std::int64_t beta = 0;      // project "beta", no description, empty
  std::int64_t planning = 0;  // meeting "Planning sync": three segments, two speakers
  std::int64_t note = 0;      // dictation about the budget spreadsheet
  std::int64_t silent = 0;    // untitled meeting without segments
};

// A stand-in embedding model that gives every text the same unit vector of BGE small's 384
// values.
vesk_core::knowledge::EmbeddingModelFactory constant_model_factory();

// Writes the fixture knowledge database at `path` with the store's own write side, chunked
// and indexed (with constant_model_factory()) so that search finds it.
FixtureIds write_fixture_db(const std::filesystem::path& path);

// Writes a database of three dictations in languages written without spaces between words
// (Mandarin, Japanese) and one in English, chunked and indexed likewise.
void write_languages_db(const std::filesystem::path& path);

}  // namespace vesk_mcp::testing
