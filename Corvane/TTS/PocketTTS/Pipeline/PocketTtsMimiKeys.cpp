/*
 * Pairs the Mimi decoder's recurrent inputs with the outputs that feed them on the next step.
 * `discover` first finds the audio output, then records the input shapes, sorts the other outputs
 * into same-name partners and candidates by shape, and finally hands those out in the order of
 * `stateInputOrder`. Each candidate is used once, so both that order and the sorting of candidates
 * decide the result.
 */
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

std::string describe(PocketTtsMimiKeysDiscoveryErrorKind kind, const std::string& message) {
  // `missingAudioOutput` is built from its kind alone, so its text has to come from here.
  if (kind == PocketTtsMimiKeysDiscoveryErrorKind::missingAudioOutput)
    return "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output";
  return message;
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(
    const std::string& name, const std::vector<std::int64_t>& shape) {
  return {Kind::unmatchedStateInput, "PocketTTS Mimi decoder: no output of shape " +
                                         StringUtils::shapeDescription(shape) + " for state input '" + name + "'"};
}

// Inputs of equal shape draw from one list of candidates, so moving a name here can give it
// another input's output without any error. The list is built once, on first use.
const std::vector<std::string>& PocketTtsMimiKeys::stateInputOrder() {
  static const std::vector<std::string> order{
      "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",     "attn1_offset",
      "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev", "res0_conv0_first",
      "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev", "res1_conv0_first",
      "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev", "res2_conv0_first",
      "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first"};
  return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::MLModel& model) {
  const auto& description = model.modelDescription();
  const std::vector<std::int64_t> audioShape{1, 1, 1920};
  PocketTtsMimiKeys keys;
  for (const std::string& name : description.outputNames) {
    const auto& constraint = description.outputDescriptionsByName.at(name).multiArrayConstraint;
    if (constraint && constraint->shape == audioShape) {
      keys.audioOutput = name;
      // The first output of this shape wins; a later one stays available as a state candidate.
      break;
    }
  }
  if (keys.audioOutput.empty()) throw DiscoveryError::missingAudioOutput();

  // Takes in inputs that `stateInputOrder` does not list as well; those get a shape but no pair.
  for (const auto& [name, input] : description.inputDescriptionsByName)
    if (name != "latent" && input.multiArrayConstraint) keys.stateShapes[name] = input.multiArrayConstraint->shape;

  std::map<std::string, std::string> directPartners;
  std::map<std::vector<std::int64_t>, std::vector<std::string>> candidatesByShape;
  for (const std::string& name : description.outputNames) {
    if (name == keys.audioOutput) continue;
    // A shared name settles the pair whatever the shape, and keeps this output from being given to
    // another input.
    if (keys.stateShapes.contains(name)) {
      directPartners[name] = name;
      continue;
    }
    const auto& constraint = description.outputDescriptionsByName.at(name).multiArrayConstraint;
    if (constraint) candidatesByShape[constraint->shape].push_back(name);
  }
  for (auto& [shape, candidates] : candidatesByShape)
    PocketTtsLayerKeys::sortByKey(candidates, &PocketTtsLayerKeys::trailingNumber);

  for (const std::string& input : stateInputOrder()) {
    const auto shape = keys.stateShapes.find(input);
    // A listed input that this decoder lacks is skipped, not an error.
    if (shape == keys.stateShapes.end()) continue;
    if (const auto partner = directPartners.find(input); partner != directPartners.end()) {
      keys.stateMapping.push_back({input, partner->second});
      continue;
    }
    auto candidates = candidatesByShape.find(shape->second);
    // Either no output had this shape, or earlier inputs have used them all up.
    if (candidates == candidatesByShape.end() || candidates->second.empty())
      throw DiscoveryError::unmatchedStateInput(input, shape->second);
    keys.stateMapping.push_back({input, candidates->second.front()});
    // Removing the taken name moves the next input of this shape on: with candidates "var_7" and
    // "var_12", the first such input gets "var_7" and the second "var_12".
    candidates->second.erase(candidates->second.begin());
  }
  return keys;
}

}  // namespace corvane
