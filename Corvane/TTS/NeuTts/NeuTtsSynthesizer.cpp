/*
 * Runs one synthesis as a single pass through three models. `synthesize` checks its arguments,
 * builds the prompt ids and runs the prefill model. `seedState` then copies the resulting caches
 * into a fresh decode state, which must happen before the first decode step. From there
 * `sampleTopK` and the decode model alternate: logits give a token, and the token at its position
 * gives the next logits. The tokens that are codec codes finally go through `decodeCodes`, which
 * joins the audio. Failures along the way leave as exceptions, so no partial result is returned.
 */
#include "Corvane/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

std::string describe(NeuTtsSynthesisErrorKind kind, const std::string& message) {
  // No default case, so a compiler can warn when a new kind is added without a decision here. For
  // missingOutput the message is the bare output name (or a data type note from `readFloats`) and
  // the sentence is built around it.
  switch (kind) {
    case NeuTtsSynthesisErrorKind::missingOutput:
      return "Model output '" + message + "' missing or has unexpected type";
    case NeuTtsSynthesisErrorKind::noSpeechGenerated:
      return "The language model produced no speech tokens";
    case NeuTtsSynthesisErrorKind::unexpectedSize:
    case NeuTtsSynthesisErrorKind::invalidTopK:
    case NeuTtsSynthesisErrorKind::tokenOutOfRange:
      break;  // made with their sentence
  }
  return message;
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::unexpectedSize(const std::string& name,
                                                                                    std::int64_t count,
                                                                                    std::int64_t expected) {
  // The second value is the bare subject and the third the finished sentence, which is why
  // `describe` has nothing to add for this kind.
  return {
      Kind::unexpectedSize, name,
      "Model output '" + name + "' has " + std::to_string(count) + " elements; expected " + std::to_string(expected)};
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::invalidTopK(std::int64_t topK) {
  return {Kind::invalidTopK, std::to_string(topK), "topK must be at least 1 (got " + std::to_string(topK) + ")"};
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::tokenOutOfRange(std::int64_t id) {
  return {Kind::tokenOutOfRange, std::to_string(id),
          "Token id " + std::to_string(id) + " does not fit the model's 32-bit token input"};
}

namespace {

// Only allocates; callers write the elements that matter.
std::shared_ptr<MLMultiArray> int32Array(std::vector<std::int64_t> shape) {
  return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
}

// The array's values as 32-bit floats, in its logical element order, into `values` (whose
// storage is reused from step to step).
void readFloats(const MLMultiArray& array, std::vector<float>& values) {
  const auto count = static_cast<std::size_t>(array.count());
  values.resize(count);
  const bool dense = array.isContiguous();
  // Dense half and single precision arrays are converted or copied in bulk. The same types with
  // gaps between elements leave the switch for the loop at the end, which goes through the array's
  // own indexing. Any other type is refused.
  switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
      if (dense) {
        platform::dsp::convertFloat16ToFloat32(array.data<platform::dsp::Float16>(), values.data(), count);
        return;
      }
      break;
    case MLMultiArrayDataType::float32:
      if (dense) {
        std::copy_n(array.data<float>(), count, values.data());
        return;
      }
      break;
    default:
      throw NeuTtsSynthesizer::SynthesisError::missingOutput("unexpected dataType " +
                                                             std::to_string(static_cast<int>(array.dataType())));
  }
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
}

// For one-off reads. The decode loop goes through `readLogits` instead, so that one vector serves
// every step.
std::vector<float> floatBuffer(const MLMultiArray& array) {
  std::vector<float> values;
  readFloats(array, values);
  return values;
}

// `reported` is what the error names, and it may differ from the `name` looked up: the three
// prefill outputs share one combined label.
std::shared_ptr<MLMultiArray> requireArray(const MLDictionaryFeatureProvider& output, const char* name,
                                           const std::string& reported) {
  auto array = output.multiArray(name);
  if (!array) throw NeuTtsSynthesizer::SynthesisError::missingOutput(reported);
  return array;
}

// Logits read into floats; the sampler needs at least one.
void readLogits(const MLMultiArray& array, const std::string& name, std::vector<float>& logits) {
  readFloats(array, logits);
  if (logits.empty()) throw NeuTtsSynthesizer::SynthesisError::unexpectedSize(name, 0, 1);
}

// Layer n of the prefill's caches into the state buffers "kv_k_<n>" and "kv_v_<n>", as half
// floats. Every count is checked before anything is read.
void seedState(platform::ml::MLState& state, const MLMultiArray& keys, const MLMultiArray& values,
               const NeuTtsCacheShape& shape) {
  const std::int64_t layerElements = shape.layerElements();
  const std::int64_t expected = shape.layerCount * layerElements;
  for (const auto& [name, array] : {std::pair{"kv_k", &keys}, std::pair{"kv_v", &values}}) {
    if (array->count() != expected)
      throw NeuTtsSynthesizer::SynthesisError::unexpectedSize(name, array->count(), expected);
    // Declared outside the branch because `source` may point into it until the last layer is
    // copied.
    std::vector<float> widened;  // only for caches that are not dense single precision
    const float* source = nullptr;
    if (array->dataType() == MLMultiArrayDataType::float32 && array->isContiguous()) {
      source = array->data<float>();
    } else {
      widened = floatBuffer(*array);
      source = widened.data();
    }
    for (std::int64_t layer = 0; layer < shape.layerCount; ++layer) {
      const std::string bufferName = std::string(name) + "_" + std::to_string(layer);
      state.withMultiArray(bufferName, [&](MLMultiArray& buffer) {
        if (buffer.count() != layerElements)
          throw NeuTtsSynthesizer::SynthesisError::unexpectedSize(bufferName, buffer.count(), layerElements);
        // Layers lie one after another in the prefill output: with 1000 elements per layer, layer
        // 2 starts at element 2000. The total count checked above keeps the last layer inside the
        // array.
        const float* layerStart = source + layer * layerElements;
        if (buffer.dataType() == MLMultiArrayDataType::float16 && buffer.isContiguous()) {
          platform::dsp::convertFloat32ToFloat16(layerStart, buffer.data<platform::dsp::Float16>(),
                                                 static_cast<std::size_t>(layerElements));
        } else {
          for (std::int64_t i = 0; i < layerElements; ++i) buffer.setValue(i, layerStart[i]);
        }
      });
    }
  }
}

// Used for prompt ids and drawn tokens alike. Without the check the cast would silently wrap:
// 2147483648 would become -2147483648.
std::int32_t modelToken(std::int64_t id) {
  if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
    throw NeuTtsSynthesizer::SynthesisError::tokenOutOfRange(id);
  return static_cast<std::int32_t>(id);
}

}  // namespace

std::int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64& rng) {
  if (k < 1) throw SynthesisError::invalidTopK(k);
  struct Slot {
    std::int64_t id = -1;
    float value = -std::numeric_limits<float>::infinity();
  };
  // No more slots than logits, so a huge `k` costs nothing extra: k = 50 over 10 logits makes 10
  // slots. At least one slot exists even for empty logits, which keeps `slots[lowest]` and
  // `slots.front()` valid.
  std::vector<Slot> slots(static_cast<std::size_t>(std::min<std::int64_t>(k, std::max<std::size_t>(logits.size(), 1))));
  // Starting at 0 puts the first accepted logit into slot 0. An empty first slot therefore means
  // that nothing was accepted, which the checks after the weighting rely on.
  std::size_t lowest = 0;
  for (std::size_t id = 0; id < logits.size(); ++id) {
    if (excluding && static_cast<std::int64_t>(id) == *excluding) continue;
    const float value = logits[id];
    if (!(value > slots[lowest].value)) continue;  // NaN never enters
    // The new value replaces the smallest one held, so the slots end up unsorted. With k = 2 and
    // logits 1, 3, 2, 3, the slots go from {1, 3} to {2, 3} to {3, 3}, holding ids 3 and 1.
    slots[lowest] = {static_cast<std::int64_t>(id), value};
    lowest = 0;
    for (std::size_t j = 1; j < slots.size(); ++j)
      if (slots[j].value < slots[lowest].value) lowest = j;
  }
  float largest = -std::numeric_limits<float>::infinity();
  for (const Slot& slot : slots) largest = std::max(largest, slot.value);
  // The floor avoids dividing by zero and makes a zero or negative temperature practically greedy:
  // a logit 0.001 below the largest gets exp(-1000), which is 0 as a float.
  const float t = temperature <= 1e-6f ? 1e-6f : temperature;
  std::vector<float> weights(slots.size(), 0.0f);
  float sum = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Subtracting the largest value makes the top weight exp(0) = 1, so large logits cannot
    // overflow. Values 3 and 2 at temperature 1 weigh 1 and about 0.368, which are shares of 0.731
    // and 0.269.
    if (slots[i].id >= 0) weights[i] = std::exp((slots[i].value - largest) * (1.0f / t));
    sum += weights[i];
  }
  // Logits without a single number leave every slot empty: no token can be drawn.
  if (slots.front().id < 0) throw SynthesisError::missingOutput("logits");
  // Also catches a NaN sum, as from an infinite logit or a NaN temperature. This path draws
  // nothing from `rng`.
  if (!(sum > 0)) return slots.front().id;
  // The top 53 bits become a fraction in [0, 1), which rounding to float can lift to 1. The loop
  // takes off each share until u is used up: with shares 0.731 and 0.269, u = 0.8 leaves 0.069
  // after the first slot and falls below 0 at the second.
  auto u = static_cast<float>(static_cast<double>(rng.next() >> 11) * 0x1.0p-53);
  std::int64_t lastFilled = slots.front().id;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    u -= weights[i] / sum;
    if (u <= 0) return slots[i].id;
    if (slots[i].id >= 0) lastFilled = slots[i].id;
  }
  return lastFilled;  // rounding left a sliver of u: the last slot that holds a token
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                        std::string_view emotion, float temperature, std::int64_t topK,
                                                        std::uint64_t seed) const {
  // The name becomes part of a file path below, so only listed speakers get that far.
  if (std::find(NeuTtsConstants::speakers.begin(), NeuTtsConstants::speakers.end(), speaker) ==
      NeuTtsConstants::speakers.end())
    throw NeuTtsPrompt::PromptError::unknownSpeaker(std::string(speaker));
  // `sampleTopK` checks this too, but only after the prefill has run.
  if (topK < 1) throw SynthesisError::invalidTopK(topK);
  const NeuTtsBpeTokenizer& tokenizer = *models_.tokenizer;
  const auto reference =
      NeuTtsPrompt::SpeakerReference::read(models_.repoDir / "samples" / (std::string(speaker) + ".json"));
  const std::vector<std::int64_t> ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
  // Looked up before any model runs, so a vocabulary without the marker fails early.
  const std::int64_t end = NeuTtsPrompt::special(tokenizer, "<|SPEECH_GENERATION_END|>");
  Result result;

  const auto prefillStart = Clock::now();
  auto inputIds = int32Array({1, NeuTtsConstants::prefillLength});
  // `buildIds` returns at most prefillLength ids, which keeps the index inside the row. The model
  // learns from `input_len` how many of them count.
  for (std::size_t i = 0; i < ids.size(); ++i) inputIds->data<std::int32_t>()[i] = modelToken(ids[i]);
  auto inputLength = int32Array({1});
  inputLength->setValue(0, static_cast<double>(ids.size()));
  const MLDictionaryFeatureProvider prefilled =
      models_.prefill->prediction(MLDictionaryFeatureProvider{{"input_ids", inputIds}, {"input_len", inputLength}});
  const std::string prefillOutputs = "logits_last/kv_k/kv_v";
  const auto logitsLast = requireArray(prefilled, "logits_last", prefillOutputs);
  const auto keys = requireArray(prefilled, "kv_k", prefillOutputs);
  const auto values = requireArray(prefilled, "kv_v", prefillOutputs);
  result.prefillSeconds = secondsSince(prefillStart);

  // Creating and seeding the state falls between the two timers and is counted in neither.
  auto state = models_.decode->makeState();
  seedState(*state, *keys, *values, models_.cacheShape);

  const auto decodeStart = Clock::now();
  SplitMix64 rng{seed};
  std::vector<float> logits;
  readLogits(*logitsLast, "logits_last", logits);
  std::vector<std::int64_t> generated;
  auto tokenInput = int32Array({1, 1});
  auto positionInput = int32Array({1});
  // Built once: the loop rewrites the two arrays in place and passes the same provider again, so
  // it must refer to these arrays and not to copies.
  const MLDictionaryFeatureProvider step{{"input_ids", tokenInput}, {"cur_len", positionInput}};
  const std::int64_t lastPosition = models_.cacheShape.maxContext - 1;
  for (auto position = static_cast<std::int64_t>(ids.size());;) {
    // The end token is kept out of the draw until minNewTokens tokens exist. With a minimum of 3,
    // the fourth draw is the first that can end the speech.
    const bool endAllowed = static_cast<std::int64_t>(generated.size()) >= NeuTtsConstants::minNewTokens;
    const std::int64_t token =
        sampleTopK(logits, topK, temperature, endAllowed ? std::nullopt : std::optional(end), rng);
    // Stored before the end test, so the end token counts in `tokenCount`; `extractCodes` drops it
    // later.
    generated.push_back(token);
    if (token == end) break;
    tokenInput->setValue(0, modelToken(token));
    positionInput->setValue(0, static_cast<double>(position));
    const MLDictionaryFeatureProvider next = models_.decode->prediction(step, *state);
    readLogits(*requireArray(next, "logits", "logits"), "logits", logits);
    // With maxContext 10 and a 6-id prompt, lastPosition is 9: tokens are decoded at positions 6,
    // 7 and 8, then the loop stops. The test is for equality, so the prompt must be shorter than
    // lastPosition on entry.
    if (position + 1 == lastPosition) break;
    ++position;
  }
  result.decodeSeconds = secondsSince(decodeStart);
  result.tokenCount = static_cast<std::int64_t>(generated.size());

  const std::vector<std::int64_t> codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
  // Tokens may have been drawn without one of them being a codec code, so the codes are tested and
  // not `generated`.
  if (codes.empty()) throw SynthesisError::noSpeechGenerated();
  const auto codecStart = Clock::now();
  result.samples = decodeCodes(codes);
  result.codecSeconds = secondsSince(codecStart);
  result.codeCount = static_cast<std::int64_t>(codes.size());
  return result;
}

// Every code, in calls of at most NeuTtsConstants::maxCodecCodes, the audio joined in order.
std::vector<float> NeuTtsSynthesizer::decodeCodes(std::span<const std::int64_t> codes) const {
  std::vector<float> samples;
  for (std::size_t start = 0; start < codes.size(); start += NeuTtsConstants::maxCodecCodes) {
    // The last call takes what is left: with a limit of 100, 250 codes are decoded as 100, 100 and
    // 50. Each input is shaped to its own count, so no padding reaches the codec.
    const std::size_t count = std::min<std::size_t>(NeuTtsConstants::maxCodecCodes, codes.size() - start);
    auto input = int32Array({1, static_cast<std::int64_t>(count)});
    for (std::size_t i = 0; i < count; ++i)
      input->data<std::int32_t>()[i] = static_cast<std::int32_t>(codes[start + i]);
    const MLDictionaryFeatureProvider output = models_.codec->prediction(MLDictionaryFeatureProvider{{"codes", input}});
    const std::vector<float> audio = floatBuffer(*requireArray(output, "audio", "audio"));
    samples.insert(samples.end(), audio.begin(), audio.end());
  }
  return samples;
}

}  // namespace corvane
