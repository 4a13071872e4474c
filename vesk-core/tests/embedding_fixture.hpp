#pragma once
// A tiny BERT-shaped tokenizer.json and ONNX model that the embedding tests and
// the store's end-to-end test build themselves.
//
// The model's last_hidden_state at position t is the sum of one-hot rows of the
// real (unmasked) tokens from t to the end, so after CLS pooling a text's vector
// is the normalised histogram of its token ids: easy to predict, and padding
// shows up as a wrong answer.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/OnnxBuilder.hpp"

namespace vesk_core::testing {

inline constexpr int kTinyHidden = 384;

inline std::string tiny_tokenizer_json() {
  return R"({
  "version": "1.0",
  "truncation": null,
  "padding": null,
  "added_tokens": [
    {"id": 0, "content": "[PAD]", "special": true},
    {"id": 1, "content": "[UNK]", "special": true},
    {"id": 2, "content": "[CLS]", "special": true},
    {"id": 3, "content": "[SEP]", "special": true},
    {"id": 4, "content": "[MASK]", "special": true}
  ],
  "normalizer": {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true,
                 "strip_accents": null, "lowercase": true},
  "pre_tokenizer": {"type": "BertPreTokenizer"},
  "post_processor": {
    "type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
               {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
    "pair": [],
    "special_tokens": {
      "[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
      "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}
    }
  },
  "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": true},
  "model": {
    "type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 100,
    "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "[MASK]": 4, "hello": 5, "world": 6, "un": 7,
              "##aff": 8, "##able": 9, "cafe": 10, ",": 11, "!": 12, "中": 13, "的": 14, "play": 15,
              "##ing": 16, ".": 17, "budget": 18, "report": 19, "a": 20, "##a": 21}
  }
})";
}

// Writes the tiny model with the inputs and output names of BERT exports.
inline void write_tiny_bert_model(const std::filesystem::path& path, int vocab = 22) {
  using vesk::testing::OnnxGraph;
  using vesk::testing::OnnxTensor;
  using vesk::testing::TensorType;
  std::vector<float> table(static_cast<size_t>(vocab * kTinyHidden), 0.0f);
  for (int id = 0; id < vocab; ++id) table[static_cast<size_t>(id * kTinyHidden + id % kTinyHidden)] = 1.0f;
  OnnxGraph graph("tiny_bert");
  graph.input("input_ids", TensorType::Int64, {"batch", "tokens"})
      .input("attention_mask", TensorType::Int64, {"batch", "tokens"})
      .input("token_type_ids", TensorType::Int64, {"batch", "tokens"})
      .output("last_hidden_state", TensorType::Float, {"batch", "tokens", kTinyHidden})
      .initializer(OnnxTensor::floats("word_table", {vocab, kTinyHidden}, table))
      .initializer(OnnxTensor::floats("type_table", {2, kTinyHidden}, std::vector<float>(2 * kTinyHidden, 0.0f)))
      .initializer(OnnxTensor::int64s("axis2", {1}, {2}))
      .initializer(OnnxTensor::int64s("axis1", {}, {1}));
  graph.node("Gather", {"word_table", "input_ids"}, {"words"});
  graph.node("Gather", {"type_table", "token_type_ids"}, {"types"});
  graph.node("Add", {"words", "types"}, {"embedded"});
  graph.node("Cast", {"attention_mask"}, {"mask"}).attr("to", int64_t{1});
  graph.node("Unsqueeze", {"mask", "axis2"}, {"mask3"});
  graph.node("Mul", {"embedded", "mask3"}, {"masked"});
  graph.node("CumSum", {"masked", "axis1"}, {"last_hidden_state"}).attr("reverse", int64_t{1});
  std::filesystem::create_directories(path.parent_path());
  graph.save(path);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vesk_core::testing
