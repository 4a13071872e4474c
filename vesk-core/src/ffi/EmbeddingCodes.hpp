#pragma once
// The stored codes of the vector table's embeddings (`knowledge/EmbeddingCodes`), one
// row per storage chunk of sqlite-vec's table, with the chunk's validity bitmap and
// row ids as they were when the codes were made. A trigger on the table's row-id map
// deletes a chunk's codes whenever a vector is written into the chunk, whoever
// writes it, so that codes are never older than the vectors they stand for; a vector
// deleted since only clears its validity bit. The newest chunk, which takes the
// vectors written next, gets its codes once a newer one takes over. Chunks without
// codes are searched by reading their vectors.
#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core::ffi {

inline constexpr const char* kCodesTable = "chunk_embedding_codes";

// Makes the codes of every storage chunk but the newest that has none (filled since,
// written into by another writer, or from a database older than the codes), in the
// caller's transaction.
VeskResult<void> write_embedding_codes(db::Db& db);

}  // namespace vesk_core::ffi
