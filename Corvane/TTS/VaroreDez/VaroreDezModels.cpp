/*
 * Describes, as data, which files a variant needs and which tensors pass between its model stages.
 * Tensors run from the phoneme ids through albert, postAlbert and alignment to prosody, noise,
 * vocoder and tail; what one contract gives as output a later one takes as input, mostly under the
 * same name. bundlePlan puts these contracts, the stage paths and their compute units into one
 * plan, then adds the data files and, for Mandarin, one more model.
 */
#include "Corvane/TTS/VaroreDez/VaroreDezModels.hpp"

#include "Corvane/TTS/VaroreDez/VaroreDezModelNames.hpp"

namespace corvane::VaroreDezModels {

namespace {

using Type = platform::ml::MLMultiArrayDataType;

ModelContract stageContract(VaroreDezStage stage) {
  // Both inputs run over the same token count: the phoneme ids plus one 0 at each end, so 10 ids
  // make 12 tokens.
  const TensorContract ids = tensorContract("input_ids", Type::int32, "0, the phoneme ids, 0", {{1, "tokens"}});
  const TensorContract mask = tensorContract("attention_mask", Type::int32, "all 1", {{1, "tokens"}});
  const TensorContract styleS = tensorContract("style_s", Type::float16, "the voice row's prosody half", {{1, 128}});
  // Most carried inputs are float16 while handedOn declares float32 outputs, so such a tensor
  // changes type between two stages.
  const auto carried = [](std::string name, Type type) {
    return tensorContract(std::move(name), type, "as the stage before gives it");
  };
  const auto handedOn = [](std::string name) {
    return tensorContract(std::move(name), Type::float32, "handed on as it is");
  };
  switch (stage.value()) {
    case VaroreDezStage::Case::albert:
      return {.inputs = {ids, mask}, .outputs = {handedOn("bert_dur")}};
    case VaroreDezStage::Case::postAlbert:
      return {.inputs = {carried("bert_dur", Type::float16), ids, styleS,
                         tensorContract("speed", Type::float16, "speaking-rate factor", {{1}}), mask},
              .outputs = {tensorContract("duration", Type::float32, "frames per token, rounded into 1...2000"),
                          handedOn("d"), handedOn("t_en")}};
    // pred_dur is postAlbert's duration as int32; the rounding into 1...2000 leaves each token at
    // least one frame.
    case VaroreDezStage::Case::alignment:
      return {.inputs = {tensorContract("pred_dur", Type::int32, "frames per token", {{1, "tokens"}}),
                         carried("d", Type::float16), carried("t_en", Type::float16)},
              .outputs = {handedOn("en"), handedOn("asr")}};
    case VaroreDezStage::Case::prosody:
      return {.inputs = {carried("en", Type::float16), styleS}, .outputs = {handedOn("F0"), handedOn("N")}};
    case VaroreDezStage::Case::noise:
      return {.inputs = {tensorContract("F0_curve", Type::float32, "the prosody stage's F0"),
                         tensorContract("style_timbre", Type::float32, "the voice row's timbre half", {{1, 128}})},
              .outputs = {handedOn("x_source_0"), handedOn("x_source_1")}};
    // asr skips prosody and noise and comes straight from alignment, so it has to be kept until
    // here; F0 is fed a second time, as float16 where noise takes float32.
    case VaroreDezStage::Case::vocoder:
      return {
          .inputs = {carried("asr", Type::float16), tensorContract("F0_curve", Type::float16, "the prosody stage's F0"),
                     tensorContract("N_pred", Type::float16, "the prosody stage's N"),
                     carried("x_source_0", Type::float16), carried("x_source_1", Type::float16),
                     tensorContract("style_timbre", Type::float16, "the voice row's timbre half", {{1, 128}})},
          .outputs = {handedOn("x_pre")}};
    case VaroreDezStage::Case::tail:
      return {.inputs = {carried("x_pre", Type::float32)},
              .outputs = {tensorContract("audio", Type::float32, "24 kHz mono samples, every value read")}};
  }
  // Reached only for a value outside the cases above; without a default label a compiler can warn
  // of a case left out.
  return {};
}

}  // namespace

ModelBundlePlan bundlePlan(VaroreDezVariant variant, const VaroreDezComputeUnits& computeUnits) {
  ModelBundlePlan plan{variant.repo()};
  plan.logCategory = "VaroreDezModelStore";
  for (const VaroreDezStage& stage : VaroreDezStage::allCases())
    plan.files.push_back({.role = std::string(stage.rawValue()),
                          .path = stage.bundleName(),
                          .computeUnits = computeUnits.forStage(stage),
                          .contract = stageContract(stage)});
  plan.files.push_back(
      {.role = "Vocabulary", .path = ModelNames::VaroreDez::vocab, .kind = BundleFile::Kind::vocabulary});
  // The path is "voices/", the voice name and ".bin" for a variant with a voices folder, and the
  // name and ".bin" alone otherwise.
  plan.files.push_back(
      {.role = "Default voice",
       .path = (variant.useVoicesSubdir() ? "voices/" : "") + std::string(variant.defaultVoice()) + ".bin",
       .kind = BundleFile::Kind::metadata});
  if (variant == VaroreDezVariant::mandarin) {
    const auto sentence = [](std::string name, std::string meaning) {
      // The fixed length of 512 includes [CLS] and [SEP], which leaves room for 510 characters;
      // target_position names a single token, so each character to be read takes a run of its own.
      return tensorContract(std::move(name), Type::int32, std::move(meaning), {{1, 512}});
    };
    plan.files.push_back(
        {.role = "Polyphone model",
         .path = ModelNames::VaroreDez::g2pwModelZh,
         .contract = ModelContract{
             .inputs = {sentence("input_ids", "[CLS], one token per character, [SEP], padding"),
                        sentence("attention_mask", "1 up to [SEP]"), sentence("token_type_ids", "all 0"),
                        tensorContract("target_position", Type::int32, "the token of the character to read", {{1}})},
             .outputs = {tensorContract("logits", Type::float32, "one score per reading of the catalog")}}});
  }
  return plan;
}

}  // namespace corvane::VaroreDezModels
