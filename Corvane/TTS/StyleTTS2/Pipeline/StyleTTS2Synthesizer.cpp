/*
 * Turns token ids and a reference mel into a waveform by running the store's models one after
 * another and reshaping each result for the next. The token side gives text features, BERT
 * features and a sampled style; predicted durations then stretch the token features to frames, and
 * the decoder halves turn those frames into samples. Tensors travel between stages as flat float
 * lists, so the channel, token and frame counts passed beside them must match their layout. Sizes
 * are checked between stages, so that a mismatch is reported under the name of the stage that
 * produced it.
 */
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.hpp"

#include <algorithm>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Shared/SeededGaussianNoise.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
namespace Arrays = StyleTTS2MultiArray;

// Channel count of the decoder_pre output. It is used both to check that output's size and to
// shape x_pre for decoder_upsample, so the two models have to agree on it.
constexpr int decoderChannels = 512;

MLDictionaryFeatureProvider predict(const MLModel& model, const MLDictionaryFeatureProvider& provider,
                                    const std::string& stage) {
  // Any std::exception from the runtime becomes inferenceFailed with the stage name, which is how
  // a caller learns which of the models failed.
  try {
    return model.prediction(provider);
  } catch (const std::exception& failure) {
    throw StyleTTS2Error::inferenceFailed(stage, failure.what());
  }
}

// The one output of a single-output stage: the first name its description lists.
std::vector<float> singleOutput(const MLModel& model, const MLDictionaryFeatureProvider& outputs,
                                const std::string& stage) {
  const auto& described = model.modelDescription().outputDescriptionsByName;
  const std::string name = described.empty() ? std::string() : described.begin()->first;
  const auto array = outputs.multiArray(name);
  // A name can be described by the model and still have no array in this result, so the lookup is
  // checked before the dereference.
  if (!array) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
  return Arrays::extractFloats(*array);
}

// The outputs of a multi-output stage by position in name order.
std::vector<std::shared_ptr<MLMultiArray>> orderedArrays(const MLModel& model,
                                                         const MLDictionaryFeatureProvider& outputs,
                                                         std::size_t expected, const std::string& stage) {
  // The count is checked before any lookup because callers index the returned list directly, up to
  // [2], and a model with an extra output would shift the positions.
  const std::vector<std::string> names = StyleTTS2Synthesizer::orderedOutputs(model);
  if (names.size() != expected)
    throw StyleTTS2Error::inferenceFailed(
        stage, "expected " + std::to_string(expected) + " outputs, got " + std::to_string(names.size()));
  std::vector<std::shared_ptr<MLMultiArray>> arrays;
  for (const std::string& name : names) {
    auto array = outputs.multiArray(name);
    if (!array) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
    arrays.push_back(std::move(array));
  }
  return arrays;
}

std::string countText(std::size_t count) { return std::to_string(count) + " values"; }

// The channel count of a model output that must hold whole rows of `width` values.
int channelsOf(std::size_t count, int width, const std::string& stage, const std::string& layout) {
  // The width test comes first because the remainder below would otherwise divide by zero. An
  // empty output is refused as well, so the result is at least 1. For example, 29184 values at
  // width 57 give 512 channels, while 29185 throw.
  if (width <= 0 || count == 0 || count % static_cast<std::size_t>(width) != 0)
    throw StyleTTS2Error::invalidTensorShape(stage, layout, countText(count));
  return static_cast<int>(count / static_cast<std::size_t>(width));
}

// Compares element counts only; a tensor with the right number of values in another axis order
// passes.
void requireCount(std::size_t count, std::size_t expected, const std::string& stage) {
  if (count != expected) throw StyleTTS2Error::invalidTensorShape(stage, countText(expected), countText(count));
}

// Shape [1, count]: a batch of one holding a flat list.
std::vector<std::int64_t> row(std::size_t count) { return {1, static_cast<std::int64_t>(count)}; }

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

// Sorting makes the positions independent of the order in which the description container is
// walked. The comparison is by character, so "out10" comes before "out2", and renaming a model's
// outputs can change which one a stage reads as first.
std::vector<std::string> StyleTTS2Synthesizer::orderedOutputs(const MLModel& model) {
  std::vector<std::string> names;
  for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel, int referenceMelFrames,
                                                    const StyleTTS2Options& options) const {
  namespace GlueOps = StyleTTS2GlueOps;
  // The empty case is refused before any model runs; realN is later a divisor and the width of
  // several tensors.
  const int realN = static_cast<int>(tokenIds.size());
  if (realN == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "at least 1 token", "0");
  // Width of the padded BERT input. 20 tokens use the default 57, as do exactly 57; 58 is the
  // first count that asks the store for a bucket.
  const int paddedT = realN <= StyleTTS2Constants::defaultBertTokens ? StyleTTS2Constants::defaultBertTokens
                                                                     : StyleTTS2ModelStore::resolveBucket(realN);
  // runBert copies all realN ids into a buffer of paddedT entries, so a narrower width would write
  // past its end.
  if (paddedT < realN) throw StyleTTS2Error::textTooLong(realN, paddedT);
  // The frame count is tested before it is cast to an unsigned type, where a negative number would
  // become huge. With 80 bands, 100 frames need exactly 8000 values.
  if (referenceMelFrames < 1 || referenceMel.size() != static_cast<std::size_t>(StyleTTS2Constants::melNMels) *
                                                           static_cast<std::size_t>(referenceMelFrames))
    throw StyleTTS2Error::invalidTensorShape(
        "ref_encoder.mel", std::to_string(StyleTTS2Constants::melNMels) + " × " + std::to_string(referenceMelFrames),
        countText(referenceMel.size()));

  // The text encoder sees the ids without padding, so its features are already realN wide, unlike
  // the BERT output below.
  const std::vector<float> textFeatures = runTextEncoder(tokenIds, realN);
  const int textChannels =
      channelsOf(textFeatures.size(), realN, "text_encoder", "[1, C, " + std::to_string(realN) + "]");
  // The two BERT results differ in width: bertDur keeps all paddedT positions for the sampler,
  // while dEn is already cut to the realN real tokens.
  const BertOutputs bert = runBert(tokenIds, realN, paddedT);
  const int bertChannels = channelsOf(bert.bertDur.size(), paddedT, "bert", "[1, " + std::to_string(paddedT) + ", C]");
  // The reference style is used twice, as a condition for the sampler and again as the other side
  // of the blend.
  const std::vector<float> refS = runRefEncoder(referenceMel, referenceMelFrames);
  const std::vector<float> sampled =
      runFusedSampler(bert.bertDur, bertChannels, paddedT, refS, options.noiseSeed, realN);
  // From here the blended style travels as two parts: s128 goes to the duration and F0 stages,
  // ref128 to both decoder halves.
  const GlueOps::BlendedStyle style = GlueOps::blendStyle(sampled, refS, options.alpha, options.beta);

  // The division is exact, because runBert builds dEn as channels × realN values.
  const int dEnChannels = static_cast<int>(bert.dEn.size() / static_cast<std::size_t>(realN));
  const DurationOutputs durations = runDurationPredictor(bert.dEn, dEnChannels, realN, style.s128);
  // One frame count is needed for each token. The check precedes the alignment because the matrix
  // is then multiplied with features that are realN tokens wide.
  const std::vector<int> frames = GlueOps::roundDurations(*durations.logits);
  if (static_cast<int>(frames.size()) != realN)
    throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                                             StringUtils::shapeDescription(durations.logits->shape()));
  // totalFrames is the time axis of everything that follows, so the stages below take it from here
  // and do not work it out again.
  const GlueOps::Alignment alignment = GlueOps::buildAlignmentMatrix(frames);
  const int totalFrames = alignment.totalFrames;
  logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(totalFrames) +
               " frames");

  // The predictor's d holds one row per token, while matmulAligned is given one row per channel,
  // hence the transpose. The text features are laid out by channel already and go in as they are.
  const int prosodyChannels =
      channelsOf(durations.d.size(), realN, "duration_predictor", "[1, " + std::to_string(realN) + ", C]");
  const std::vector<float> prosody =
      GlueOps::matmulAligned(GlueOps::transposeLast2D(durations.d, realN, prosodyChannels), prosodyChannels, realN,
                             alignment.matrix, totalFrames);
  const std::vector<float> decoderFeatures =
      GlueOps::matmulAligned(textFeatures, textChannels, realN, alignment.matrix, totalFrames);
  // Both feature streams get the same shift; shifting only one would move the pitch and noise
  // inputs against the text features in time.
  const std::vector<float> en = GlueOps::hifiganShift(prosody, prosodyChannels, totalFrames);
  const std::vector<float> asr = GlueOps::hifiganShift(decoderFeatures, textChannels, totalFrames);

  // This stage has to run before either decoder half: f0 and n feed decoder_pre, and har feeds
  // decoder_upsample.
  const SourceOutputs source = runFusedF0nHarSource(en, prosodyChannels, totalFrames, style.s128);
  const std::vector<float> xPre = runDecoderPre(asr, textChannels, totalFrames, source.f0, source.n, style.ref128);
  // The first decoder half doubles the time axis, so 100 frames must give 512 × 200 = 102400
  // values. The shape stated for x_pre in the next call relies on this.
  requireCount(xPre.size(), static_cast<std::size_t>(decoderChannels) * 2 * static_cast<std::size_t>(totalFrames),
               "decoder_pre");
  std::vector<float> waveform = runDecoderUpsample(xPre, decoderChannels, 2 * totalFrames, style.ref128, source.har);
  // The sizes are unsigned, so subtracting from a waveform shorter than the cut would wrap to a
  // huge length. 30000 samples keep 29950; 50 or fewer leave an empty result.
  const auto kept = waveform.size() > static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples)
                        ? waveform.size() - static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples)
                        : 0;
  waveform.resize(kept);
  return waveform;
}

// The input has no padding, so the mask is zero for every token. The polarity is the reverse of
// runBert's attention mask, where 1 marks a real token.
std::vector<float> StyleTTS2Synthesizer::runTextEncoder(std::span<const std::int32_t> tokenIds, int realN) const {
  const auto model = store_->textEncoder();
  const std::int32_t length = realN;
  const MLDictionaryFeatureProvider inputs{
      {"tokens", Arrays::makeInt32(tokenIds, row(tokenIds.size()))},
      {"input_lengths", Arrays::makeInt32(std::span(&length, 1), {1})},
      {"text_mask", Arrays::makeFloat32(std::vector<float>(tokenIds.size(), 0.0f), row(tokenIds.size()))}};
  return singleOutput(*model, predict(*model, inputs, "text_encoder"), "text_encoder");
}

// paddedT must be the token axis of the model that the store picks for realN, since the inputs are
// built to that width and the d_en output is checked against it.
StyleTTS2Synthesizer::BertOutputs StyleTTS2Synthesizer::runBert(std::span<const std::int32_t> tokenIds, int realN,
                                                                int paddedT) const {
  const auto model = store_->bertModel(realN);
  // Both buffers start at zero, so only the real part is written. With 20 tokens at width 57, the
  // mask is 20 ones followed by 37 zeros.
  std::vector<std::int32_t> padded(static_cast<std::size_t>(paddedT), 0), mask(static_cast<std::size_t>(paddedT), 0);
  std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
  std::fill_n(mask.begin(), realN, 1);
  const MLDictionaryFeatureProvider inputs{{"tokens", Arrays::makeInt32(padded, row(padded.size()))},
                                           {"attention_mask", Arrays::makeInt32(mask, row(mask.size()))}};
  const auto outputs = orderedArrays(*model, predict(*model, inputs, "bert"), 2, "bert");
  // Position 1 in name order is d_en. Its real shape is inspected, not just its size, because the
  // cut below needs the channel count and the token axis separately.
  const std::vector<std::int64_t>& shape = outputs[1]->shape();
  if (shape.size() != 3 || shape[2] != paddedT || shape[1] < 1)
    throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                             StringUtils::shapeDescription(shape));
  const std::vector<float> full = Arrays::extractFloats(*outputs[1]);
  const auto channels = static_cast<std::size_t>(shape[1]);
  const auto width = static_cast<std::size_t>(paddedT), tokens = static_cast<std::size_t>(realN);
  // The copy below reads channels × width values, so the extracted list must hold exactly that
  // many.
  requireCount(full.size(), channels * width, "bert.d_en");
  // Drops the padding from each channel row and packs the rows together. With width 57 and 20
  // tokens, channel 1 is read from offset 57 and written at offset 20. Cutting the flat list at
  // its end instead would mix padding into the rows.
  std::vector<float> dEn(channels * tokens);
  for (std::size_t c = 0; c < channels; ++c)
    std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(c * width), tokens,
                dEn.begin() + static_cast<std::ptrdiff_t>(c * tokens));
  return {Arrays::extractFloats(*outputs[0]), std::move(dEn)};
}

// The mel goes in as a one-channel image, bands before frames, which matches the band-major order
// of the caller's list.
std::vector<float> StyleTTS2Synthesizer::runRefEncoder(std::span<const float> mel, int frames) const {
  const auto model = store_->refEncoder();
  const MLDictionaryFeatureProvider inputs{
      {"mel", Arrays::makeFloat32(mel, {1, 1, StyleTTS2Constants::melNMels, frames})}};
  std::vector<float> refS = singleOutput(*model, predict(*model, inputs, "ref_encoder"), "ref_encoder");
  requireCount(refS.size(), StyleTTS2Constants::styleDim, "ref_encoder");
  return refS;
}

// The noise source is local and restarts from noiseSeed, so calls share no random state and may
// overlap.
std::vector<float> StyleTTS2Synthesizer::runFusedSampler(std::span<const float> bertDur, int bertDurChannels,
                                                         int paddedT, std::span<const float> refS,
                                                         std::uint64_t noiseSeed, int tokenCount) const {
  const auto model = store_->samplerModel(tokenCount);
  constexpr auto width = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
  SeededGaussianNoise noise(noiseSeed);
  // The order of the draws matters: the first 256 values become noise_init and the next 1024
  // noises_aux. Swapping them would change the result for a given seed.
  const std::vector<float> first = noise.nextGaussianArray(width);
  std::vector<float> steps;
  steps.reserve(4 * width);
  // The blocks are laid end to end, so step 2 occupies values 512 to 767. The loop count has to
  // equal the leading 4 in the noises_aux shape.
  for (int step = 0; step < 4; ++step) {
    const std::vector<float> block = noise.nextGaussianArray(width);
    steps.insert(steps.end(), block.begin(), block.end());
  }
  // The literal 256 must stay equal to styleDim, which sets how many values were drawn;
  // makeFloat32 throws when count and shape disagree. The embedding keeps its padded positions,
  // one row for each of paddedT.
  const MLDictionaryFeatureProvider inputs{{"noise_init", Arrays::makeFloat32(first, {1, 1, 256})},
                                           {"noises_aux", Arrays::makeFloat32(steps, {4, 1, 1, 256})},
                                           {"embedding", Arrays::makeFloat32(bertDur, {1, paddedT, bertDurChannels})},
                                           {"features", Arrays::makeFloat32(refS, row(refS.size()))}};
  std::vector<float> sampled =
      singleOutput(*model, predict(*model, inputs, "fused_diffusion_sampler"), "fused_diffusion_sampler");
  requireCount(sampled.size(), width, "fused_diffusion_sampler");
  return sampled;
}

// The logits stay an array rather than a flat list because the rounding step takes the array
// itself, and the error for a wrong token count prints its shape.
StyleTTS2Synthesizer::DurationOutputs StyleTTS2Synthesizer::runDurationPredictor(std::span<const float> dEn,
                                                                                 int dEnChannels, int realN,
                                                                                 std::span<const float> s) const {
  const auto model = store_->durationPredictor();
  const MLDictionaryFeatureProvider inputs{
      {"d_en", Arrays::makeFloat32(dEn, {1, dEnChannels, realN})},
      {"s", Arrays::makeFloat32(s, row(s.size()))},
      {"text_mask", Arrays::makeFloat32(std::vector<float>(static_cast<std::size_t>(realN), 0.0f), {1, realN})}};
  const auto outputs = orderedArrays(*model, predict(*model, inputs, "duration_predictor"), 2, "duration_predictor");
  return {Arrays::extractFloats(*outputs[0]), outputs[1]};
}

// The three outputs are read in name order as f0, n and har, so a different naming in the model
// would swap them without an error here.
StyleTTS2Synthesizer::SourceOutputs StyleTTS2Synthesizer::runFusedF0nHarSource(std::span<const float> en,
                                                                               int enChannels, int totalFrames,
                                                                               std::span<const float> s) const {
  const auto model = store_->fusedF0nHarSource();
  const MLDictionaryFeatureProvider inputs{{"en", Arrays::makeFloat32(en, {1, enChannels, totalFrames})},
                                           {"s", Arrays::makeFloat32(s, row(s.size()))}};
  const auto outputs =
      orderedArrays(*model, predict(*model, inputs, "fused_f0n_har_source"), 3, "fused_f0n_har_source");
  return {Arrays::extractFloats(*outputs[0]), Arrays::extractFloats(*outputs[1]), Arrays::extractFloats(*outputs[2])};
}

// The f0 and n rows are sent with whatever length the source stage returned, not one derived from
// totalFrames.
std::vector<float> StyleTTS2Synthesizer::runDecoderPre(std::span<const float> asr, int asrChannels, int totalFrames,
                                                       std::span<const float> f0Pred, std::span<const float> nPred,
                                                       std::span<const float> ref) const {
  const auto model = store_->decoderPre();
  const MLDictionaryFeatureProvider inputs{{"asr", Arrays::makeFloat32(asr, {1, asrChannels, totalFrames})},
                                           {"f0_pred", Arrays::makeFloat32(f0Pred, row(f0Pred.size()))},
                                           {"n_pred", Arrays::makeFloat32(nPred, row(nPred.size()))},
                                           {"ref", Arrays::makeFloat32(ref, row(ref.size()))}};
  return singleOutput(*model, predict(*model, inputs, "decoder_pre"), "decoder_pre");
}

// xPreFrames is the doubled frame count, not totalFrames. The harmonic source is one channel whose
// length comes from the list itself.
std::vector<float> StyleTTS2Synthesizer::runDecoderUpsample(std::span<const float> xPre, int xPreChannels,
                                                            int xPreFrames, std::span<const float> ref,
                                                            std::span<const float> harSource) const {
  const auto model = store_->decoderUpsample();
  const MLDictionaryFeatureProvider inputs{
      {"x_pre", Arrays::makeFloat32(xPre, {1, xPreChannels, xPreFrames})},
      {"ref", Arrays::makeFloat32(ref, row(ref.size()))},
      {"har_source", Arrays::makeFloat32(harSource, {1, 1, static_cast<std::int64_t>(harSource.size())})}};
  return singleOutput(*model, predict(*model, inputs, "decoder_upsample"), "decoder_upsample");
}

}  // namespace corvane
