#pragma once
// Model files in the hub cache layout (CachedSnapshot.hpp), fetched over HTTP from the hub
// when absent.
#include <expected>
#include <filesystem>
#include <string>

#include "vesk-core/src/knowledge/embedding/CachedSnapshot.hpp"

namespace vesk_core::knowledge::embedding {

// The hub's base address: REGISTRY_URL, else MODEL_REGISTRY_URL, else the public hub.
std::string hub_base_url_from_environment();

// The cached snapshot, fetching the model's files from `hub_base_url` first when
// they are not all there.
std::expected<std::filesystem::path, std::string> ensure_cached_snapshot(const std::filesystem::path& cache_dir,
                                                                         const ModelInfo& model,
                                                                         const std::string& hub_base_url);

}  // namespace vesk_core::knowledge::embedding
