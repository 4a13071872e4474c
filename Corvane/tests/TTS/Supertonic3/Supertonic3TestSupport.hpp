#pragma once
// Fixtures of the Supertonic-3 tests: voice-style files and indexers.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::supertonic3test {

// A voice-style file whose element (t, c) of each component is code + t + c / 1000.
inline std::string styleJson(float code, std::vector<int> ttlDims = {1, 50, 256}, std::vector<int> dpDims = {1, 8, 16}) {
  const auto component = [&](const std::vector<int>& dims) {
    std::string data = "[[";
    for (int t = 0; t < dims[1]; ++t) {
      data += t ? ", [" : "[";
      for (int c = 0; c < dims[2]; ++c) data += (c ? ", " : "") + std::to_string(code + t + c / 1000.0f);
      data += "]";
    }
    data += "]]";
    return "{\"data\": " + data + ", \"dims\": [" + std::to_string(dims[0]) + ", " + std::to_string(dims[1]) + ", " +
           std::to_string(dims[2]) + "], \"type\": \"float32\"}";
  };
  return "{\"style_ttl\": " + component(ttlDims) + ", \"style_dp\": " + component(dpDims) + "}";
}

// Every scalar below `size` maps to its own value + `offset`.
inline std::vector<std::int64_t> identityIndexer(std::size_t size, std::int64_t offset = 0) {
  std::vector<std::int64_t> indexer(size);
  for (std::size_t v = 0; v < size; ++v) indexer[v] = static_cast<std::int64_t>(v) + offset;
  return indexer;
}

}  // namespace corvane::supertonic3test
