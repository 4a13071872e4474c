#pragma once
// Model files in the hub cache layout:
//   {cache_dir}/models--{account}--{name}/refs/main          the revision's name
//   {cache_dir}/models--{account}--{name}/snapshots/{rev}/... the files
// Looked for with plain file reads, so that the store can tell whether there is a model to
// load before it loads the runtime (ONNX Runtime, the HTTP and TLS stack) that would load it.
#include <expected>
#include <filesystem>
#include <string>

#include "vesk-core/src/knowledge/embedding/ModelCatalogue.hpp"

namespace vesk_core::knowledge::embedding {

// A revision name from the server becomes a folder name: only plain names pass.
bool is_safe_revision(const std::string& revision);

// The snapshot folder that holds every file of the model, if one does.
std::expected<std::filesystem::path, std::string> find_cached_snapshot(const std::filesystem::path& cache_dir,
                                                                       const ModelInfo& model);

}  // namespace vesk_core::knowledge::embedding
