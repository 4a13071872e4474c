/*
 * Turns catalog candidates into readings by running the classifier once per target character. The
 * sentence is encoded a single time; each target that has candidates then gets its own prediction,
 * which differs from the others just in the target position. The flattened scores are indexed by
 * catalog label, so candidates can be compared directly by their label numbers. One lock covers a
 * whole batch, so callers sharing an instance wait for each other.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinG2pwModel.hpp"

#include <cstring>
#include <limits>
#include <numeric>

#include "Corvane/Shared/StringUtils.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

namespace {

std::shared_ptr<platform::ml::MLMultiArray> makeInt32Array(const std::vector<std::int32_t>& values,
                                                           const std::vector<std::int64_t>& shape) {
  // The 64-bit seed keeps the product in 64 bits. A shape of {1, 32} needs exactly 32 values; any
  // other count throws before memory is allocated or copied.
  const std::int64_t expected = std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
  if (expected != static_cast<std::int64_t>(values.size())) {
    throw MandarinG2pwModel::InferenceError::shapeMismatch(
        "expected " + std::to_string(expected) + " elements for shape " + StringUtils::shapeDescription(shape) +
        ", got " + std::to_string(values.size()));
  }
  auto array = std::make_shared<platform::ml::MLMultiArray>(shape, platform::ml::MLMultiArrayDataType::int32);
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
  return array;
}

// Reads by linear index, so a result of shape {1, N} becomes N scores whose position is the label
// number that disambiguate looks up.
std::vector<float> flattenLogits(const platform::ml::MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i)
    values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  return values;
}

}  // namespace

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

MandarinG2pwModel::~MandarinG2pwModel() = default;

std::vector<float> MandarinG2pwModel::runOne(const MandarinBertTokenizer::Encoded& encoded, int targetPosition) const {
  // The row length comes from the input ids; a mask or type row of another length fails the check
  // in makeInt32Array.
  const std::vector<std::int64_t> rowShape = {1, static_cast<std::int64_t>(encoded.inputIds.size())};
  const platform::ml::MLDictionaryFeatureProvider input{
      {"input_ids", makeInt32Array(encoded.inputIds, rowShape)},
      {"attention_mask", makeInt32Array(encoded.attentionMask, rowShape)},
      {"token_type_ids", makeInt32Array(encoded.tokenTypeIds, rowShape)},
      {"target_position", makeInt32Array({targetPosition}, {1})}};
  const auto logits = model_->prediction(input).multiArray("logits");
  if (!logits) throw InferenceError::missingOutput("logits");
  return flattenLogits(*logits);
}

std::map<int, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& characters,
                                                           const std::vector<int>& targets) {
  std::lock_guard guard(lock_);
  std::map<int, std::string> decisions;
  if (targets.empty()) return decisions;
  const auto encoded = tokenizer_.encode(characters, maxLength_);
  const auto kept = static_cast<int>(encoded.tokenPositionForChar.size());
  for (const int position : targets) {
    // The negative test must come before the casts to size_t. Positions from `kept` on have no
    // token to point the model at.
    if (position < 0 || position >= static_cast<int>(characters.size()) || position >= kept) continue;
    const std::vector<int>* candidates = catalog_.candidates(characters[static_cast<std::size_t>(position)]);
    if (!candidates || candidates->empty()) continue;
    const std::vector<float> logits = runOne(encoded, encoded.tokenPositionForChar[static_cast<std::size_t>(position)]);
    // With candidates {3, 7} scoring 1.2 and 2.5, label 7 wins. The strict comparison leaves a tie
    // with the earlier candidate, and the first one stands when no candidate falls inside the
    // scores.
    int best = candidates->front();
    float bestScore = -std::numeric_limits<float>::infinity();
    for (const int candidate : *candidates) {
      if (candidate < 0 || candidate >= static_cast<int>(logits.size())) continue;
      if (logits[static_cast<std::size_t>(candidate)] > bestScore) {
        bestScore = logits[static_cast<std::size_t>(candidate)];
        best = candidate;
      }
    }
    // A label number the catalog cannot name leaves the position without an entry, so the caller
    // must handle missing keys.
    if (const auto label = catalog_.bopomofo(best)) decisions[position] = *label;
  }
  return decisions;
}

}  // namespace corvane
