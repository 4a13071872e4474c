// The Cohere pipeline's model passes and the arithmetic of its decoding loop.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "Corvane/ASR/Cohere/CohereAsrError.hpp"
#include "Corvane/ASR/Cohere/CoherePipeline.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Masks hold 0 for visible positions and this for hidden ones. It must fit a float16, whose
// largest magnitude is 65504, because masks are also built in that type.
constexpr float maskValue = -10000.0f;
// Written only into float32 scores, so it may lie far outside the float16 range.
constexpr float bannedScore = -1e9f;
// Must equal the length of promptSequence's result; the array it initialises in
// decodeCacheExternal stops compiling otherwise.
constexpr int promptLength = 10;

std::shared_ptr<MLMultiArray> scalarInt32(int value) {
  auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::int32);
  array->data<int32_t>()[0] = value;
  return array;
}

// Writes -10000 into [from, to) of a zero-filled mask.
void mask(MLMultiArray& array, int64_t from, int64_t to) {
  // Leaves before the unsigned conversion below, where a negative difference would become a huge
  // count.
  if (from >= to) return;
  const auto count = static_cast<std::size_t>(to - from);
  switch (array.dataType()) {
    case MLMultiArrayDataType::float32:
      platform::dsp::fill(maskValue, array.data<float>() + from, count);
      break;
    case MLMultiArrayDataType::float16: {
      platform::dsp::Float16 half;
      // The value is converted once and the half-precision result repeated over the range.
      platform::dsp::convertFloat32ToFloat16(&maskValue, &half, 1);
      std::fill_n(array.data<platform::dsp::Float16>() + from, count, half);
      break;
    }
    default:
      for (int64_t i = from; i < to; ++i) array.setValue(i, maskValue);
  }
}

}  // namespace

// Copies the first 128 rows and 3500 columns into the model's input, refusing a smaller matrix and
// ignoring whatever a larger one has beyond that. featureLength goes in beside the features and
// also decides how many of the returned frames count as valid.
std::pair<std::shared_ptr<MLMultiArray>, int64_t> CoherePipeline::runEncoder(const Matrix<float>& paddedMel,
                                                                             int64_t featureLength,
                                                                             const MLModel& encoder) {
  using CohereAsrConfig::encoderMelFrames;
  using CohereAsrConfig::numMelBins;
  if (paddedMel.rows() < numMelBins || paddedMel.cols() < encoderMelFrames)
    throw CohereAsrError::invalidInput("The encoder needs 128 mel rows of 3500 frames");
  auto features = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, numMelBins, encoderMelFrames},
                                                 MLMultiArrayDataType::float32);
  // Goes row by row because the source may be wider than 3500 columns while the target rows are
  // packed at exactly that distance.
  for (std::size_t m = 0; m < static_cast<std::size_t>(numMelBins); ++m)
    std::copy_n(paddedMel.row(m).begin(), encoderMelFrames, features->data<float>() + m * encoderMelFrames);
  auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
  length->data<int32_t>()[0] = static_cast<int32_t>(featureLength);

  const MLDictionaryFeatureProvider output =
      encoder.prediction(MLDictionaryFeatureProvider{{"input_features", features}, {"feature_length", length}});
  std::shared_ptr<MLMultiArray> hidden = output.multiArray("hidden_states");
  if (!hidden || hidden->shape().size() < 2)
    throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
  // Dimension 1 of the output is taken as its frame count, which is why fewer than two dimensions
  // were rejected above.
  const int64_t valid = encoderValidFrames(featureLength, hidden->shape()[1]);
  return {std::move(hidden), valid};
}

// Greedy decoding with the attention caches held outside the model: each step feeds one token, its
// position, the masks and all caches, takes the best-scoring token and carries the returned caches
// into the next step. The prompt goes through the same loop, one id per step, before any output is
// kept.
CoherePipeline::DecodedWindow CoherePipeline::decodeCacheExternal(const std::shared_ptr<MLMultiArray>& encoderHidden,
                                                                  int64_t encoderValidFrames, Language language,
                                                                  int maxNewTokens, float repetitionPenalty,
                                                                  int noRepeatNgram, const MLModel& decoder,
                                                                  bool useStaticSelfMask) {
  using namespace CohereAsrConfig;
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  // The caches and both masks take the element type the decoder declares for its first key cache,
  // or float16 if it declares none.
  const auto declared = inputs.find("k_cache_0");
  const MLMultiArrayDataType dtype = declared != inputs.end() && declared->second.multiArrayConstraint
                                         ? declared->second.multiArrayConstraint->dataType
                                         : MLMultiArrayDataType::float16;
  const std::vector<int64_t> cacheShape{1, numDecoderHeads, maxSeqLen, headDim};
  std::vector<std::shared_ptr<MLMultiArray>> keys, values;
  std::vector<std::string> keyNames, valueNames;
  for (int layer = 0; layer < numDecoderLayers; ++layer) {
    keys.push_back(std::make_shared<MLMultiArray>(cacheShape, dtype));
    values.push_back(std::make_shared<MLMultiArray>(cacheShape, dtype));
    // Every cache starts as zeros, since no step has filled a position yet.
    zeroFill(*keys.back());
    zeroFill(*values.back());
    keyNames.push_back("k_cache_" + std::to_string(layer));
    valueNames.push_back("v_cache_" + std::to_string(layer));
  }
  // Built once, because the number of valid encoder frames stays the same for the whole window.
  const auto crossMask = buildCrossAttentionMask(encoderHidden->shape()[1], encoderValidFrames, dtype);

  const std::array<int, promptLength> prompt = promptSequence(language);
  // Widened before the addition so that a very large maxNewTokens can't overflow an int. With 200
  // the request is 210 steps and the limit below cuts it to 108, the positions the caches hold.
  const int64_t requestedSteps = promptLength + static_cast<int64_t>(maxNewTokens);
  const int maxSteps = static_cast<int>(std::min<int64_t>(requestedSteps, maxSeqLen));
  DecodedWindow result;
  if (maxSteps <= 0) return result;

  std::vector<int> history;
  int current = prompt[0];
  // The loop has no condition of its own: it ends on the end token, on the last allowed step or by
  // a throw.
  for (int step = 0;; ++step) {
    std::vector<std::pair<std::string, MLFeatureValue>> features{
        {"input_ids", scalarInt32(current)},
        {"position_ids", scalarInt32(step)},
        {"encoder_hidden_states", encoderHidden},
        {"cross_attention_mask", crossMask},
        {"attention_mask", buildSelfAttentionMask(step, useStaticSelfMask, dtype)}};
    // The names must match the decoder's inputs, "k_cache_0" to "k_cache_7" and the same for
    // "v_cache_".
    for (int layer = 0; layer < numDecoderLayers; ++layer) {
      features.emplace_back(keyNames[static_cast<std::size_t>(layer)], keys[static_cast<std::size_t>(layer)]);
      features.emplace_back(valueNames[static_cast<std::size_t>(layer)], values[static_cast<std::size_t>(layer)]);
    }
    const MLDictionaryFeatureProvider output = decoder.prediction(MLDictionaryFeatureProvider(std::move(features)));
    const std::shared_ptr<MLMultiArray> logits = output.multiArray("logits");
    if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");

    std::vector<float> scores = copyLogitsFloat32(*logits);
    // Both adjustments change the scores in place and so must come before the maximum is taken.
    // Prompt ids are part of the history too.
    applyRepetitionPenalty(scores, history, repetitionPenalty);
    applyNoRepeatNgram(scores, history, noRepeatNgram);
    // The index in the flattened logits is used directly as the token id, so the output must hold
    // the scores of a single position.
    const int chosen = static_cast<int>(platform::dsp::maximumWithIndex(scores.data(), scores.size()).second);
    history.push_back(current);

    // Steps 0 to 8 predict tokens the prompt already fixes, so their choice is dropped. Step 9
    // feeds the last prompt id and yields the first real token. The end token stops decoding and
    // is not stored.
    if (step >= promptLength - 1) {
      if (chosen == SpecialTokens::eosToken) return result;
      result.tokenIds.push_back(chosen);
    }
    // The updated caches replace the inputs of the next step. A missing one is an error, because
    // going on with the old cache would lose the token just fed.
    for (int layer = 0; layer < numDecoderLayers; ++layer) {
      const auto index = static_cast<std::size_t>(layer);
      auto key = output.multiArray(keyNames[index] + "_out");
      auto value = output.multiArray(valueNames[index] + "_out");
      if (!key || !value)
        throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(layer));
      keys[index] = std::move(key);
      values[index] = std::move(value);
    }
    // Tested after the token was stored, so the last step's choice is kept. For the flag below,
    // maxNewTokens 98 asks for exactly 108 steps and leaves it false, while 99 asks for 109 and
    // sets it.
    if (step + 1 == maxSteps) {
      // Out of positions while the caller's budget went further: the speech was not over.
      result.filledPositions = maxSteps == maxSeqLen && requestedSteps > maxSeqLen;
      return result;
    }
    // Through step 8 the next input is the following prompt id; from step 9 on it is the token
    // just chosen.
    current = step + 1 < promptLength ? prompt[static_cast<std::size_t>(step + 1)] : chosen;
  }
}

// Scales mel frames to encoder frames and rounds up, so a partly covered encoder frame counts as
// valid. With 3500 mel frames to 438 encoder frames, 1000 gives 125.14 and so 126. The result
// never exceeds encoderSeqLen and is at least 1, which leaves the cross-attention one open frame
// even for an empty input.
int64_t CoherePipeline::encoderValidFrames(int64_t featureLength, int64_t encoderSeqLen, int64_t melFrames,
                                           int64_t encoderFrames) {
  const double scaled = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                                  static_cast<double>(melFrames));
  return std::max<int64_t>(1, std::min<int64_t>(encoderSeqLen, static_cast<int64_t>(scaled)));
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildCrossAttentionMask(int64_t encoderSeqLen, int64_t encoderValid,
                                                                      MLMultiArrayDataType dtype) {
  auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, encoderSeqLen}, dtype);
  zeroFill(*array);
  // Hides the frames after the valid ones: with 126 of 438 valid, indexes 126 to 437 are masked.
  // The clamp keeps the range inside the array for any count passed in.
  mask(*array, std::clamp<int64_t>(encoderValid, 0, encoderSeqLen), encoderSeqLen);
  return array;
}

// The static form has all 108 entries and hides those after the current step, so step 0 opens one
// and masks 107. The other form grows with the step and is all zeros, as it has no later positions
// to hide.
std::shared_ptr<MLMultiArray> CoherePipeline::buildSelfAttentionMask(int step, bool useStatic,
                                                                     MLMultiArrayDataType dtype) {
  const int64_t length = useStatic ? CohereAsrConfig::maxSeqLen : step + 1;
  auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, length}, dtype);
  zeroFill(*array);
  if (useStatic) mask(*array, std::min<int64_t>(step + 1, length), length);
  return array;
}

// Zero is all zero bits in these three types, so a contiguous array can be cleared as raw bytes.
// Other types and arrays with gaps between elements go through setValue one by one.
void CoherePipeline::zeroFill(MLMultiArray& array) {
  switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32:
      if (array.isContiguous()) {
        // Bytes per element: 2 for float16, 4 for float32 and int32.
        const std::size_t width = array.dataType() == MLMultiArrayDataType::float16 ? 2 : 4;
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * width);
        return;
      }
      break;
    default:
      break;
  }
  for (int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0);
}

// Gives the scores as a packed float32 vector whatever the decoder's output type. The two bulk
// paths need contiguous storage; anything else is read element by element through value().
std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& logits) {
  std::vector<float> scores(static_cast<std::size_t>(logits.count()));
  if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float16) {
    platform::dsp::convertFloat16ToFloat32(logits.data<platform::dsp::Float16>(), scores.data(), scores.size());
  } else if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float32) {
    std::copy_n(logits.data<float>(), scores.size(), scores.begin());
  } else {
    for (std::size_t i = 0; i < scores.size(); ++i)
      scores[i] = static_cast<float>(logits.value(static_cast<int64_t>(i)));
  }
  return scores;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, std::span<const int> history, float penalty) {
  if (penalty == 1.0f || history.empty()) return;
  // The set makes an id count once however often it occurred, so the penalty doesn't build up with
  // repeats.
  for (int id : std::set<int>(history.begin(), history.end())) {
    if (id < 0 || static_cast<std::size_t>(id) >= scores.size()) continue;
    float& score = scores[static_cast<std::size_t>(id)];
    // The sign decides the operation so that a penalty above 1 lowers the score either way: with
    // 1.25, 5 becomes 4 and -4 becomes -5. Dividing a negative score would raise it.
    score = score >= 0 ? score / penalty : score * penalty;
  }
}

// Bans each token that would complete an n-gram already in the history. With n = 3 and history 5 7
// 9 5 7, the last two tokens also stand at the start, followed by 9, so 9 is banned. n = 1 bans
// every token seen, and n below 1 turns the rule off.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, std::span<const int> history, int n) {
  // The span's last() below needs at least n - 1 elements, so shorter histories must leave here.
  if (n < 1 || history.size() < static_cast<std::size_t>(n - 1)) return;
  auto ban = [&](int id) {
    if (id >= 0 && static_cast<std::size_t>(id) < scores.size()) scores[static_cast<std::size_t>(id)] = bannedScore;
  };
  if (n == 1) {
    for (int id : history) ban(id);
    return;
  }
  const std::size_t keyLength = static_cast<std::size_t>(n - 1);
  const auto key = history.last(keyLength);
  if (history.size() < static_cast<std::size_t>(n)) return;
  // The bound keeps the follower at i + n - 1 inside the history, so the closing key is not
  // matched against itself.
  for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= history.size(); ++i) {
    if (std::equal(key.begin(), key.end(), history.begin() + static_cast<std::ptrdiff_t>(i)))
      ban(history[i + keyLength]);
  }
}

// Reads a piece such as "<0xE2>" as its byte, 226, with hex digits in either case. The exact
// length is tested first, which makes the fixed positions read below valid.
std::optional<uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int high = digit(piece[3]), low = digit(piece[4]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<uint8_t>(high * 16 + low);
}

// Joins the pieces of the ids into text, leaving out ids 0 to 4, ids the vocabulary lacks, empty
// pieces and "<|" markers. Byte pieces are collected until ordinary text follows, because one
// UTF-8 character can span several tokens: "<0xC3>" and "<0xA9>" together make one letter.
std::string CoherePipeline::convertTokensToText(std::span<const int> ids, const CohereVocabulary& vocabulary) {
  if (ids.empty()) return {};
  std::string text, bytes;
  auto flush = [&] {
    if (bytes.empty()) return;
    // The run is converted as a whole, since one byte of a multi-byte character is not valid UTF-8
    // by itself.
    text += IcuStrings::toUtf8(IcuStrings::fromUtf8(bytes));
    bytes.clear();
  };
  for (int id : ids) {
    if (id >= 0 && id <= CohereAsrConfig::SpecialTokens::startToken) continue;
    const auto found = vocabulary.find(id);
    if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
    if (const auto byte = parseByteFallback(found->second)) {
      bytes.push_back(static_cast<char>(*byte));
    } else {
      // Pending bytes precede this piece in the token order, so they must be written first.
      flush();
      text += found->second;
    }
  }
  // Writes the bytes of a sequence that ends in byte pieces.
  flush();
  // Trimming comes last so that it also removes whitespace the replacement leaves at the ends.
  return pieceText::trimHorizontalWhitespace(pieceText::replaceWordBoundary(text));
}

}  // namespace corvane
