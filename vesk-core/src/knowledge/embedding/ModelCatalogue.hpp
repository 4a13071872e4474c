#pragma once
// The text-embedding models this runtime knows, and how each is used.
#include <cstddef>
#include <string>
#include <vector>

namespace vesk_core::knowledge::embedding {

enum class Pooling { Cls, Mean };

struct ModelInfo {
  std::string account;  // hub account that publishes the model
  std::string name;     // repository name under the account
  size_t dimensions = 0;
  Pooling pooling = Pooling::Cls;
  bool normalize = true;   // L2-normalise every vector
  std::string model_file;  // path inside the repository
  std::string tokenizer_file;
  size_t max_length = 512;

  std::string repository() const { return account + "/" + name; }
  // The hub cache folder of the model: "models--{account}--{name}".
  std::string cache_folder_name() const { return "models--" + account + "--" + name; }
  std::vector<std::string> files() const { return {model_file, tokenizer_file}; }
};

// BGE small English v1.5, full precision: 384 dimensions, CLS pooling, normalised.
const ModelInfo& bge_small_en_v15();

}  // namespace vesk_core::knowledge::embedding
