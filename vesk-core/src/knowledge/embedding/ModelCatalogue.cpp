/*
 * Keeps the model's entry as a function-local static, built on the first call and shared by
 * reference afterwards.
 */
#include "vesk-core/src/knowledge/embedding/ModelCatalogue.hpp"

namespace vesk_core::knowledge::embedding {

const ModelInfo& bge_small_en_v15() {
  static const ModelInfo info{"BAAI", "bge-small-en-v1.5", 384, Pooling::Cls, true, "onnx/model.onnx", "tokenizer.json",
                              512};
  return info;
}

}  // namespace vesk_core::knowledge::embedding
