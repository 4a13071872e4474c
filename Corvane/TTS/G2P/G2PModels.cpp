/*
 * Builds the bundle plans of the two word models, joining for each file a role, a path from
 * ModelNames and, for the models, the CPU setting and a contract of named tensors.
 * MultilingualG2PModel finds its files by the role strings and feeds tensors by the names given
 * here, so a change to either must be made on both sides.
 */
#include "Corvane/TTS/G2P/G2PModels.hpp"

#include "Corvane/TTS/G2P/G2PModelNames.hpp"

namespace corvane {

namespace {

using tensor_types::float32;
using tensor_types::int32;

// Both word models run on the CPU.
BundleFile cpuModel(std::string role, std::string path, ModelContract contract) {
  return {.role = std::move(role),
          .path = std::move(path),
          .computeUnits = platform::ml::MLComputeUnits::cpuOnly,
          .contract = std::move(contract)};
}

// Scores of every token after each decoded one; the last row picks the next token.
TensorContract logits() {
  // L is the length of `decoder_input_ids`: after three ids the array is [1, 3, vocabulary] and
  // row 2 decides the fourth id.
  return tensorContract("logits", float32, "token scores at each decoded position; the last row is read",
                        {{1, "L", "vocabulary"}});
}

ModelContract englishEncoderContract() {
  return {.inputs = {tensorContract("input_ids", int32, "the start id, one id per character of the word, the end id",
                                    {{1, "n"}})},
          .outputs = {tensorContract("encoder_hidden_states", float32, "handed to the decoder as it is")}};
}

// For L = 3 the position ids are 2, 3, 4 and the mask rows are (0, -10000, -10000), (0, 0, -10000)
// and (0, 0, 0), which keeps a position from drawing on later ones.
ModelContract englishDecoderContract() {
  return {
      .inputs = {tensorContract("decoder_input_ids", int32, "the ids decoded so far, from the start id", {{1, "L"}}),
                 tensorContract("encoder_hidden_states", float32, "the encoder's output"),
                 tensorContract("position_ids", int32, "2, 3, ..., L + 1", {{1, "L"}}),
                 tensorContract("causal_mask", float32, "0 where the column is at most the row, -10000 elsewhere",
                                {{1, "L", "L"}})},
      .outputs = {logits()}};
}

ModelContract multilingualEncoderContract() {
  return {.inputs = {tensorContract("input_ids", int32, "the language tag and the word as UTF-8 bytes, each plus 3",
                                    {{1, "n"}}),
                     tensorContract("attention_mask", int32, "ones", {{1, "n"}})},
          .outputs = {tensorContract("last_hidden_state", float32, "handed to the decoder as it is")}};
}

// Takes neither positions nor a causal mask, unlike the English decoder, but needs the encoder's
// mask again; its n counts input bytes, not decoded ids.
ModelContract multilingualDecoderContract() {
  return {.inputs = {tensorContract("decoder_input_ids", int32, "the ids decoded so far, from 0", {{1, "L"}}),
                     tensorContract("encoder_hidden_states", float32, "the encoder's output"),
                     tensorContract("encoder_attention_mask", int32, "the encoder's attention mask", {{1, "n"}})},
          .outputs = {logits()}};
}

}  // namespace

ModelBundlePlan G2PModels::englishPlan() {
  namespace names = ModelNames::G2P;
  ModelBundlePlan plan{.repo = Repo::kokoro, .logCategory = "G2PModel"};
  // The vocabulary is a JSON table rather than a model, so its kind is set and it names no compute
  // units or contract.
  plan.files = {cpuModel("Encoder", names::encoderFile, englishEncoderContract()),
                cpuModel("Decoder", names::decoderFile, englishDecoderContract()),
                {.role = "Vocabulary", .path = names::vocabularyFile, .kind = BundleFile::Kind::vocabulary}};
  return plan;
}

ModelBundlePlan G2PModels::multilingualPlan() {
  namespace names = ModelNames::MultilingualG2P;
  ModelBundlePlan plan{.repo = Repo::multilingualG2p, .logCategory = "MultilingualG2PModel"};
  // No vocabulary file is listed because the ids are bytes plus 3 and need no token table.
  plan.files = {cpuModel("Encoder", names::encoderFile, multilingualEncoderContract()),
                cpuModel("Decoder", names::decoderFile, multilingualDecoderContract())};
  return plan;
}

}  // namespace corvane
