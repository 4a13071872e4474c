#pragma once
// Storing the chunks' vectors in the vector table `chunk_embeddings`.
#include <cstdint>
#include <span>
#include <string_view>

#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core::ffi {

// One row of `chunk_embeddings`: its rowid is the chunk's id.
struct ChunkEmbedding {
  int64_t chunk_id = 0;
  int64_t session_id = 0;
  int64_t project_id = 0;
  std::span<const float> embedding;
};

// Stores `rows` (distinct chunk ids) in this order, each replacing a vector already
// stored under its id, inside the caller's transaction.
//
// sqlite-vec's own INSERT opens the newest storage chunk's vector blob (1.5 MB) and walks
// its overflow pages for every row, which costs more than indexing the chunk's text.
// Where the storage layout is the one this code knows, the rows are written straight
// into sqlite-vec's storage tables, one blob opening per storage chunk and batch,
// leaving exactly what its INSERTs of the same rows in the same order leave: each row
// takes the lowest free slot of the newest storage chunk (validity bit, row id, vector,
// its rowid and auxiliary rows), and a row that finds no free slot is inserted through
// sqlite-vec, which starts the next storage chunk. Anywhere else, sqlite-vec's INSERT
// stores them one by one.
VeskResult<void> store_chunk_embeddings(db::Db& db, std::string_view model_id, std::span<const ChunkEmbedding> rows);

}  // namespace vesk_core::ffi
