#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

// A preset voice's precomputed key/value caches, one entry per transformer layer in layer
// order, as its safetensors file holds them.
struct PocketTtsVoiceCacheSnapshot {
  struct LayerCache {
    // The cache tensor's floats in file order: for a well-formed file 2 × 1 × T × 16 × 64
    // values, the keys of T positions, then their values.
    std::vector<float> cache;
    // The layer's cache position counter.
    std::int64_t offset = 0;
  };

  std::vector<LayerCache> layers;
  std::int64_t cacheSeqLen = 0;  // T
};

// One voice: a preset voice carries a cache snapshot and no prompt; a cloned voice carries
// `promptLength` conditioning frames of 1024 values laid end to end and no snapshot.
struct PocketTtsVoiceData {
  std::vector<float> audioPrompt;
  int promptLength = 0;
  // Shared and never changed once loaded, so that copies of a voice (the store hands one
  // out per call) do not copy megabytes of caches. Null when absent.
  std::shared_ptr<const PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

}  // namespace corvane
