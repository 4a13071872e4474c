/*
 * Describes each variant's model files as a bundle plan: role, path, compute units and tensor
 * contract. The variant decides the repository and the latent's channel count, and the bucket list
 * decides which synthesizers exist. The store later finds a file by its role, so the role text
 * must come from the same constant or function on both sides.
 */
#include "Corvane/TTS/Oskel/OskelModels.hpp"

#include "Corvane/TTS/Oskel/OskelConstants.hpp"
#include "Corvane/TTS/Oskel/OskelModelNames.hpp"

namespace corvane::OskelModels {

namespace {

using Type = platform::ml::MLMultiArrayDataType;

ModelContract encoderContract(int channels) {
  // The layout is channel by channel: channel 2 of token 3 lies at 2·512 + 3 = 1027. The text
  // becomes part of the output descriptions, with 192 channels for micro and 128 for nano.
  const std::string perChannel = std::to_string(channels) + " × 512 values, channel k of token j at k·512 + j: ";
  return {.inputs = {tensorContract("tokens", Type::int32, "the token ids, then zeros",
                                    {{1, OskelConstants::encoderTokens}}),
                     tensorContract("x_mask", Type::float32, "1 for each token, 0 for the padding",
                                    {{1, 1, OskelConstants::encoderTokens}})},
          .outputs = {
              tensorContract("m_p", Type::float32, perChannel + "the latent's mean (any float width)"),
              tensorContract("logs_p", Type::float32, perChannel + "natural log of its deviation (any float width)"),
              tensorContract("logw", Type::float32, "natural log of token j's frames at j (any float width)")}};
}

ModelContract synthesizerContract(int channels, int frames) {
  // Both inputs have the bucket's full length, so shorter speech is padded with zeros and marked
  // by the mask. At 256 samples per frame, the 384-frame model covers 98304 samples, about 4.1
  // seconds.
  return {.inputs = {tensorContract("z_p", Type::float32, "the noised latent, zeros after the spoken frames",
                                    {{1, channels, frames}}),
                     tensorContract("y_mask", Type::float32, "1 for each spoken frame, 0 after", {{1, 1, frames}})},
          .outputs = {tensorContract("audio", Type::float32,
                                     "24 kHz mono, 256 samples per frame; the spoken frames' samples are kept")}};
}

}  // namespace

std::string synthesizerRole(int frames) { return "Synthesizer f" + std::to_string(frames); }

ModelBundlePlan bundlePlan(OskelVariant variant, platform::ml::MLComputeUnits computeUnits) {
  const int channels = OskelConstants::interChannels(variant);
  ModelBundlePlan plan{variant.repo()};
  plan.logCategory = "OskelModelStore";
  plan.files.push_back({.role = encoderRole,
                        .path = ModelNames::Oskel::encoderFile,
                        .computeUnits = computeUnits,
                        .contract = encoderContract(channels)});
  // Eight buckets after the encoder make nine files. A bucket added to frameBuckets enters the
  // plan and the required set by itself, and its model must then exist in both repositories.
  for (const int frames : OskelConstants::frameBuckets)
    plan.files.push_back({.role = synthesizerRole(frames),
                          .path = ModelNames::Oskel::synthesizerFile(frames),
                          .computeUnits = computeUnits,
                          .contract = synthesizerContract(channels, frames)});
  return plan;
}

}  // namespace corvane::OskelModels
