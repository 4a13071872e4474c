/*
 * Builds small ONNX graphs whose outputs can be worked out by hand from their inputs, and writes
 * them to disk as compiled models. Both word decoders compute which encoder element to read from
 * how far decoding has got, then pass that id to a shared helper that turns it into one-hot logits
 * over the vocabulary. A decoder asked never to end skips the reading and feeds the same helper a
 * fixed id. The polyphone graph makes its one-hot itself, since it has one row and its own number
 * of labels. The two writers create the folder, store an encoder and decoder pair and, for
 * English, the vocabulary that matches it.
 */
#include "Corvane/tests/support/WordG2PStandIns.hpp"

#include <fstream>
#include <numeric>
#include <vector>

#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

// "logits" [1, L, V]: one-hot of the int64 id in `idName` ([1, 1, 1]) on every row.
void oneHotLogits(OnnxGraph& graph, const std::string& idName, const std::string& lengthSource) {
  // Holds 0, 1, ... 299, so comparing it with a single id gives one hit at that id's index. An id
  // outside that range hits nothing and leaves every logit at 0.
  std::vector<std::int64_t> classes(wordG2PVocabularySize);
  std::iota(classes.begin(), classes.end(), 0);
  // The tensor names in this helper are fixed, so it can be added to a graph once only, and the
  // caller must not use the same names for its own tensors.
  graph.initializer(OnnxTensor::int64s("classes", {wordG2PVocabularySize}, classes))
      .initializer(OnnxTensor::int64s("vocabularySize", {1}, {wordG2PVocabularySize}));
  // The [V] classes broadcast against the [1, 1, 1] id, which gives [1, 1, V]. The id must have
  // both leading axes for the result to have the rank that the Expand below fills.
  graph.node("Equal", {"classes", idName}, {"hit"});
  graph.node("Cast", {"hit"}, {"oneHot"}).attr("to", static_cast<int64_t>(TensorType::Float));
  // The length source is the [1, L] decoder input, so its shape is the pair 1, L. With the
  // vocabulary size appended, three ids give the target shape [1, 3, 300].
  graph.node("Shape", {lengthSource}, {"batchAndLength"});
  graph.node("Concat", {"batchAndLength", "vocabularySize"}, {"logitsShape"}).attr("axis", int64_t{0});
  // Repeats the single row along L. Every position carries the same scores, so a caller that reads
  // the last row gets the answer for the current length.
  graph.node("Expand", {"oneHot", "logitsShape"}, {"logits"});
}

void constantLogits(OnnxGraph& graph, int constantId, const std::string& lengthSource) {
  // Shaped [1, 1, 1] like the id the reading decoders produce, so the helper broadcasts it in the
  // same way.
  graph.initializer(OnnxTensor::int64s("constantId", {1, 1, 1}, {constantId}));
  oneHotLogits(graph, "constantId", lengthSource);
}

}  // namespace

// The only node is a cast, so each id becomes one float and the hidden states keep the input's
// length. Small ids are exact as floats, which lets the decoder cast them back without loss.
OnnxGraph englishG2PEncoderGraph() {
  OnnxGraph graph("g2p_encoder");
  graph.input("input_ids", TensorType::Int32, {1, "n"}).output("encoder_hidden_states", TensorType::Float, {1, "n"});
  graph.node("Cast", {"input_ids"}, {"encoder_hidden_states"}).attr("to", static_cast<int64_t>(TensorType::Float));
  return graph;
}

// The inputs are declared before the branch, so the endless decoder takes the same four features
// as the reading one although it uses only the length of "decoder_input_ids". "causal_mask" is
// accepted but no node reads it.
OnnxGraph englishG2PDecoderGraph(bool neverEnds, int constantId) {
  OnnxGraph graph("g2p_decoder");
  graph.input("decoder_input_ids", TensorType::Int32, {1, "L"})
      .input("encoder_hidden_states", TensorType::Float, {1, "n"})
      .input("position_ids", TensorType::Int32, {1, "L"})
      .input("causal_mask", TensorType::Float, {1, "L", "L"})
      .output("logits", TensorType::Float, {1, "L", wordG2PVocabularySize});
  if (neverEnds) {
    constantLogits(graph, constantId, "decoder_input_ids");
    return graph;
  }
  // Index -1 makes Gather count from the end, which picks the last position whatever L is.
  graph.initializer(OnnxTensor::int64s("last", {1}, {-1})).initializer(OnnxTensor::int64s("one", {1}, {1}));
  // Gathering with a one-element index keeps the axis, so the position comes out as [1, 1] instead
  // of losing a dimension.
  graph.node("Gather", {"position_ids", "last"}, {"lastPosition32"}).attr("axis", int64_t{1});
  graph.node("Cast", {"lastPosition32"}, {"lastPosition"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  // With positions starting at 2, one decoder id gives 2 - 1 = 1, the second encoder element, so
  // the opening id of the input is never echoed. Two ids give 3 - 1 = 2, the element after it.
  graph.node("Sub", {"lastPosition", "one"}, {"readAt"});
  // The [1, 1] index replaces axis 1 of the [1, n] states, which gives exactly the [1, 1, 1] id
  // that the one-hot helper needs.
  graph.node("Gather", {"encoder_hidden_states", "readAt"}, {"idFloat"}).attr("axis", int64_t{1});
  graph.node("Cast", {"idFloat"}, {"id"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  oneHotLogits(graph, "id", "decoder_input_ids");
  return graph;
}

// Masked-out input ids become 0 while the others pass unchanged. The end id is appended after all
// n elements, so it follows any padding too. The output is therefore one longer than the input,
// which is why its axis is named "m" and not "n".
OnnxGraph multilingualG2PEncoderGraph() {
  OnnxGraph graph("byt5_encoder");
  graph.input("input_ids", TensorType::Int32, {1, "n"})
      .input("attention_mask", TensorType::Int32, {1, "n"})
      .output("last_hidden_state", TensorType::Float, {1, "m"})
      .initializer(OnnxTensor::floats("endId", {1, 1}, {1.0f}));
  graph.node("Mul", {"input_ids", "attention_mask"}, {"masked"});
  graph.node("Cast", {"masked"}, {"maskedFloat"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("Concat", {"maskedFloat", "endId"}, {"last_hidden_state"}).attr("axis", int64_t{1});
  return graph;
}

// Has no position input, so the place to read is derived from the length of the decoder input. The
// attention mask is declared for the contract but no node reads it, because the encoder has
// already applied it.
OnnxGraph multilingualG2PDecoderGraph(bool neverEnds, int constantId) {
  OnnxGraph graph("byt5_decoder");
  graph.input("decoder_input_ids", TensorType::Int32, {1, "L"})
      .input("encoder_hidden_states", TensorType::Float, {1, "m"})
      .input("encoder_attention_mask", TensorType::Int32, {1, "n"})
      .output("logits", TensorType::Float, {1, "L", wordG2PVocabularySize});
  if (neverEnds) {
    constantLogits(graph, constantId, "decoder_input_ids");
    return graph;
  }
  // "one" serves twice below: as the amount subtracted from the length and as the axis at which
  // Unsqueeze inserts a dimension.
  graph.initializer(OnnxTensor::int64s("lengthAxis", {1}, {1})).initializer(OnnxTensor::int64s("one", {1}, {1}));
  graph.node("Shape", {"decoder_input_ids"}, {"decoderShape"});
  graph.node("Gather", {"decoderShape", "lengthAxis"}, {"length"}).attr("axis", int64_t{0});
  // Three decoder ids read element 2, and a single start id reads element 0, so the first input
  // byte is the first one echoed.
  graph.node("Sub", {"length", "one"}, {"readAt"});
  // Turns the [1] index into [1, 1], so that the Gather after it yields a [1, 1, 1] id. Without it
  // the id would have one axis too few for the one-hot helper.
  graph.node("Unsqueeze", {"readAt", "one"}, {"readAt2"});
  graph.node("Gather", {"encoder_hidden_states", "readAt2"}, {"idFloat"}).attr("axis", int64_t{1});
  graph.node("Cast", {"idFloat"}, {"id"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  oneHotLogits(graph, "id", "decoder_input_ids");
  return graph;
}

// The winning label is the token id right after the target: with ids 7, 3, 5 and target position
// 1, label 5 wins. That id must be below the label count, or no logit is set. The target needs a
// token behind it, or the index falls outside the sentence.
OnnxGraph polyphoneGraph(int labels) {
  OnnxGraph graph("g2pw");
  graph.input("input_ids", TensorType::Int32, {1, "L"})
      .input("attention_mask", TensorType::Int32, {1, "L"})
      .input("token_type_ids", TensorType::Int32, {1, "L"})
      .input("target_position", TensorType::Int32, {1})
      .output("logits", TensorType::Float, {1, labels});
  std::vector<std::int64_t> classes(static_cast<std::size_t>(labels));
  std::iota(classes.begin(), classes.end(), 0);
  graph.initializer(OnnxTensor::int64s("labelClasses", {labels}, classes))
      .initializer(OnnxTensor::int64s("nextOffset", {1}, {1}));
  graph.node("Cast", {"target_position"}, {"target64"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  graph.node("Add", {"target64", "nextOffset"}, {"nextPosition"});
  // The index has shape [1], so the id comes out as [1, 1] and the comparison below broadcasts to
  // [1, labels], the declared output shape.
  graph.node("Gather", {"input_ids", "nextPosition"}, {"nextId32"}).attr("axis", int64_t{1});
  graph.node("Cast", {"nextId32"}, {"nextId"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  graph.node("Equal", {"labelClasses", "nextId"}, {"labelHit"});
  graph.node("Cast", {"labelHit"}, {"logits"}).attr("to", static_cast<int64_t>(TensorType::Float));
  return graph;
}

// The letter ids and the phoneme ids are the same numbers, so an echoed grapheme id decodes
// straight to its letter: "c" is id 6 and reads back as "/c/".
void writeEnglishG2P(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  vesk::testing::writeCompiledModel(folder / "G2PEncoder.mlmodelc", englishG2PEncoderGraph());
  vesk::testing::writeCompiledModel(folder / "G2PDecoder.mlmodelc", englishG2PDecoderGraph());
  std::string graphemes, phonemes;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const int id = 4 + (letter - 'a');
    // The separator is written before every entry but the first, which keeps the JSON free of a
    // trailing comma. Wrapping it in std::string makes the additions join text rather than add
    // pointers.
    graphemes += std::string(graphemes.empty() ? "" : ", ") + "\"" + letter + "\": " + std::to_string(id);
    // The id is quoted here because a JSON object's keys must be strings.
    phonemes += std::string(phonemes.empty() ? "" : ", ") + "\"" + std::to_string(id) + "\": \"/" + letter + "/\"";
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // can be read as soon as the function returns.
  std::ofstream(folder / "g2p_vocab.json")
      << "{\"grapheme_to_id\": {" << graphemes << "}, \"id_to_phoneme\": {" << phonemes << "}}";
}

void writeMultilingualG2P(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  vesk::testing::writeCompiledModel(folder / "MultilingualG2PEncoder.mlmodelc", multilingualG2PEncoderGraph());
  vesk::testing::writeCompiledModel(folder / "MultilingualG2PDecoder.mlmodelc", multilingualG2PDecoderGraph());
}

}  // namespace corvane::standin
