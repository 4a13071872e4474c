#pragma once
// Fixtures of the Supertonic-3 tests beyond the stand-ins.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::supertonic3test {

// Every scalar below `size` maps to its own value + `offset`.
inline std::vector<std::int64_t> identityIndexer(std::size_t size, std::int64_t offset = 0) {
  std::vector<std::int64_t> indexer(size);
  for (std::size_t v = 0; v < size; ++v) indexer[v] = static_cast<std::int64_t>(v) + offset;
  return indexer;
}

}  // namespace corvane::supertonic3test
