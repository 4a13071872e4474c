/*
 * Runs audio through four models in turn and turns the resulting token ids into text. The public
 * transcribe plans the windows and passes each to transcribeWindow, where the preprocessor's
 * features go to the encoder, the encodings are rearranged for the decoder, and greedyDecode
 * produces ids one at a time. The windows' ids are joined before detokenize makes the text. Input
 * tensors are created anew for each window, so the steps share only the models, the prompt and the
 * logger, and a missing output ends the whole call with an exception.
 */
#include "Corvane/ASR/Canary/CanaryManager.hpp"

#include <algorithm>
#include <functional>

#include "Corvane/ASR/Canary/CanaryConfig.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/ASR/Shared/LogitsArgmax.hpp"
#include "Corvane/ASR/Shared/SoundActivity.hpp"
#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> canaryArray(std::vector<int64_t> shape, MLMultiArrayDataType type) {
  return std::make_shared<MLMultiArray>(std::move(shape), type);
}

std::string shapeOf(const MLMultiArray& array) {
  std::string text;
  for (const int64_t size : array.shape()) text += (text.empty() ? "" : ", ") + std::to_string(size);
  return "[" + text + "]";
}

// The element at a storage offset, by the array's element type, as a float.
float readFloat(const MLMultiArray& array, int64_t offset) {
  // The offset counts elements, not bytes, and the caller computes it from the array's strides.
  switch (array.dataType()) {
    case MLMultiArrayDataType::float32:
      return array.data<float>()[offset];
    case MLMultiArrayDataType::float16:
      return static_cast<float>(array.data<platform::dsp::Float16>()[offset]);
    case MLMultiArrayDataType::float64:
      return static_cast<float>(array.data<double>()[offset]);
    // Leaves the switch for the int32 read below, which also gives the function a return on every
    // path.
    case MLMultiArrayDataType::int32:
      break;
  }
  return static_cast<float>(array.data<int32_t>()[offset]);
}

// Removes every "<|…|>" tag (no bar inside), left to right.
std::string withoutTags(std::string text) {
  for (std::size_t at = text.find("<|"); at != std::string::npos; at = text.find("<|", at)) {
    // In "a<|en|>b" the tag starts at 1 and its second bar is at 5, so 5 + 2 - 1 = 6 characters go
    // and "ab" remains. The index stays put after an erase, because the text that followed has
    // moved there and may itself start with a tag.
    const std::size_t bar = text.find('|', at + 2);
    if (bar != std::string::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
      text.erase(at, bar + 2 - at);
    } else {
      // An unclosed "<|" is kept as text; stepping one character on keeps the search from finding
      // it again forever.
      ++at;
    }
  }
  return text;
}

}  // namespace

// The manager is handed out by pointer because its mutex makes it neither copyable nor movable.
std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, const ProgressHandler& progressHandler) {
  CanaryModels models = CanaryModels::load(CanaryModels::download(precision, false, progressHandler), precision);
  return std::make_unique<CanaryManager>(
      std::move(models),
      std::vector<int32_t>(CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()));
}

CanaryManager::CanaryManager(CanaryModels models, std::vector<int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
  // Conversion runs before the lock is taken, so a long file does not hold up other calls while it
  // is being read. The lock is taken in the overload called next.
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
  return transcribe(samples);
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
  // The mutex is not recursive, so nothing reached from here may call transcribe again on the same
  // manager.
  std::lock_guard lock(mutex_);
  // A window is decoded once: one that runs out of decoder positions says so and keeps
  // what it gave.
  const AudioWindows::WindowPlan plan{CanaryConfig::maxSamples,
                                      CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples, 0,
                                      CanaryConfig::maxSamples};
  // The flag is ignored and the optional always holds a list, so a window without tokens gives an
  // empty list rather than no result. The window must lie inside the audio, since subspan does not
  // check its bounds.
  const std::function<std::optional<std::vector<int>>(SampleWindow, bool)> decode = [&](SampleWindow window, bool) {
    return std::optional(transcribeWindow(
        audio.subspan(static_cast<std::size_t>(window.start), static_cast<std::size_t>(window.length()))));
  };
  // Ids are joined first and decoded to text once, so the pieces on both sides of a seam are
  // detokenized together.
  return detokenize(
      AudioWindows::decodeJoinedUntimed(static_cast<int64_t>(audio.size()), plan, decode, SoundActivity(audio)));
}

std::vector<int> CanaryManager::mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                                  int windowTokens, int minMatch) {
  return TokenStreamMerging::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

std::vector<int> CanaryManager::transcribeWindow(std::span<const float> audio) const {
  // The length can be dereferenced without a test because runPreprocessor throws when either
  // output is missing.
  const auto [mel, melLength] = runPreprocessor(audio);
  return greedyDecode(makeDecoderContext(runEncoder(mel, *melLength)));
}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> CanaryManager::runPreprocessor(
    std::span<const float> audio) const {
  // A span of 250000 samples would be cut to 240000 here. The cut also keeps the copy below inside
  // the fixed-size signal array.
  auto count = static_cast<int64_t>(audio.size());
  if (count > CanaryConfig::maxSamples) {
    logger_.warning("Audio " + std::to_string(count) + " samples > 15 s window; truncating to " +
                    std::to_string(CanaryConfig::maxSamples));
    count = CanaryConfig::maxSamples;
  }
  auto signal = canaryArray({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
  // Only the samples present are written. The model expects the rest of the window to be zero, so
  // this relies on a new array starting out zeroed.
  std::copy_n(audio.begin(), count, signal->data<float>());
  auto length = canaryArray({1}, MLMultiArrayDataType::int32);
  length->data<int32_t>()[0] = static_cast<int32_t>(count);
  const auto output =
      models_.preprocessor->prediction(MLDictionaryFeatureProvider{{"audio_signal", signal}, {"audio_length", length}});
  auto processed = output.multiArray("processed");
  auto processedLength = output.multiArray("processed_length");
  if (!processed || !processedLength) throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
  return {std::move(processed), std::move(processedLength)};
}

CanaryManager::Encoded CanaryManager::runEncoder(const std::shared_ptr<MLMultiArray>& mel,
                                                 const MLMultiArray& melLength) const {
  auto featuresLength = canaryArray({1}, MLMultiArrayDataType::int32);
  // The length is copied into a new int32 array of shape [1], the form the encoder's contract asks
  // for, instead of being passed on as the preprocessor gave it.
  featuresLength->data<int32_t>()[0] = static_cast<int32_t>(melLength.value(0));
  const auto output =
      models_.encoder->prediction(MLDictionaryFeatureProvider{{"features", mel}, {"features_length", featuresLength}});
  auto encoder = output.multiArray("encoder");
  if (!encoder) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
  const auto& shape = encoder->shape();
  // makeDecoderContext reads a fixed 1024 by 188 block, so smaller sizes must be refused here or
  // it would read past the data. Larger sizes pass, and what lies beyond the block is left unread.
  if (shape.size() != 3 || shape[1] < CanaryConfig::encoderHidden || shape[2] < CanaryConfig::encoderFrames)
    throw ASRError::processingFailed("Canary encoder gave `encoder` the shape " + shapeOf(*encoder) +
                                     ", expected [1, 1024, 188]");
  const auto encoderLength = output.multiArray("encoder_length");
  // Without a reported length, all 188 frames count as valid.
  return {std::move(encoder),
          encoderLength ? static_cast<int64_t>(encoderLength->value(0)) : CanaryConfig::encoderFrames};
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const Encoded& encoded) const {
  constexpr int64_t frames = CanaryConfig::encoderFrames, hidden = CanaryConfig::encoderHidden;
  // Hidden-major encodings become frame-major, read through the output's strides.
  auto embeddings = canaryArray({1, frames, hidden}, MLMultiArrayDataType::float32);
  const MLMultiArray& source = *encoded.encoder;
  // Strides are used because the output need not be densely packed. In a dense [1, 1024, 188]
  // array they are 188 and 1, so h = 2, t = 5 reads element 2 * 188 + 5 = 381 and writes element 5
  // * 1024 + 2 = 5122.
  const int64_t hiddenStride = source.strides()[1], frameStride = source.strides()[2];
  float* out = embeddings->data<float>();
  for (int64_t t = 0; t < frames; ++t)
    for (int64_t h = 0; h < hidden; ++h) out[t * hidden + h] = readFloat(source, h * hiddenStride + t * frameStride);
  auto mask = canaryArray({1, frames}, MLMultiArrayDataType::float32);
  // At least one frame stays unmasked even when the encoder reports 0, and the upper bound keeps
  // the fill inside the mask.
  const int64_t valid = std::clamp<int64_t>(encoded.validFrames, 1, frames);
  std::fill_n(mask->data<float>(), valid, 1.0f);
  return {std::move(embeddings), std::move(mask)};
}

// The result sizes the id and mask arrays in greedyDecode and bounds its loop, so it must be
// positive and match what the decoder accepts.
int64_t CanaryManager::decoderPositions() const {
  const auto& inputs = models_.decoder->modelDescription().inputDescriptionsByName;
  const auto found = inputs.find("input_ids");
  if (found == inputs.end() || !found->second.multiArrayConstraint) return CanaryConfig::maxDecoderSteps;
  const auto& shape = found->second.multiArrayConstraint->shape;
  // A flexible last size (0) takes the default length too, rather than no positions.
  if (shape.empty() || shape.back() <= 0) return CanaryConfig::maxDecoderSteps;
  return shape.back();
}

std::vector<int> CanaryManager::greedyDecode(const DecoderContext& context) const {
  const int64_t positions = decoderPositions();
  auto inputIds = canaryArray({1, positions}, MLMultiArrayDataType::int32);
  auto decoderMask = canaryArray({1, positions}, MLMultiArrayDataType::float32);
  auto hidden = canaryArray({1, CanaryConfig::encoderHidden}, MLMultiArrayDataType::float32);
  // This is both the number of positions in use and the index of the next free one. With 128
  // positions and a prompt of 10 ids, 118 places are left for tokens.
  int64_t filled = std::min<int64_t>(positions, static_cast<int64_t>(prompt_.size()));
  std::copy_n(prompt_.begin(), filled, inputIds->data<int32_t>());
  std::fill_n(decoderMask->data<float>(), filled, 1.0f);
  std::vector<int> tokens;
  // A prompt as long as the decoder's sequence leaves no room for output, so the window gives an
  // empty list before any decoder run.
  if (filled >= positions) {
    logger_.warning("The Canary prompt of " + std::to_string(prompt_.size()) + " tokens fills the decoder's " +
                    std::to_string(positions) + " positions; the window gives no text");
    return tokens;
  }
  // The provider is built once around the shared arrays. The loop depends on the ids and mask
  // entries written at the end of a step being seen by the next prediction.
  const MLDictionaryFeatureProvider input{{"input_ids", inputIds},
                                          {"decoder_mask", decoderMask},
                                          {"encoder_embeddings", context.embeddings},
                                          {"encoder_mask", context.mask}};
  while (filled < positions) {
    // Each step runs the decoder over the whole sequence again; no state is carried over between
    // steps except the growing ids and mask.
    const auto output = models_.decoder->prediction(input);
    const auto states = output.multiArray("decoder");
    if (!states) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
    if (states->shape().size() != 3 || states->shape()[1] < filled || states->shape()[2] < CanaryConfig::encoderHidden)
      throw ASRError::processingFailed("Canary decoder gave `decoder` the shape " + shapeOf(*states) +
                                       ", expected [1, " + std::to_string(positions) + ", 1024]");
    // The state at the last filled position predicts the next token. After a prompt of 10 ids that
    // is row 9, which starts at element 9 * 1024 = 9216 in a dense array.
    const int64_t base = (filled - 1) * states->strides()[1];
    for (int64_t h = 0; h < CanaryConfig::encoderHidden; ++h)
      hidden->data<float>()[h] = readFloat(*states, base + h * states->strides()[2]);
    const auto projected = models_.projection->prediction(MLDictionaryFeatureProvider{{"hidden", hidden}});
    const auto logits = projected.multiArray("logits");
    if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
    // Every element in storage order, as one frame of scores.
    const MLMultiArray scores(logits->dataPointer(), {1, 1, logits->count()}, logits->dataType(),
                              {logits->count(), logits->count(), 1});
    const int token = logits->count() == 0 ? 0 : LogitsArgmax::argmaxPerFrame(scores, 1).front();
    // The end token is tested before it is stored, so the returned list holds neither it nor the
    // prompt.
    if (token == CanaryConfig::eosId) return tokens;
    tokens.push_back(token);
    // The id and its mask entry are written at the free index before the count grows; the other
    // order would leave a gap and, on the last step, write past the array.
    inputIds->data<int32_t>()[filled] = token;
    decoderMask->data<float>()[filled] = 1.0f;
    ++filled;
  }
  // The decoder ran out of positions before the end token: what the window says after
  // them is not in the text.
  logger_.warning("A Canary window stopped at its limit of " + std::to_string(tokens.size()) +
                  " tokens before the end token; the rest of its speech is missing from the text");
  return tokens;
}

std::string CanaryManager::detokenize(const std::vector<int>& ids) const {
  const std::vector<int64_t> wide(ids.begin(), ids.end());
  // Tags go first and blanks second, because removing a leading tag can expose a space: "<|en|>
  // hi" becomes " hi" and then "hi".
  return pieceText::trimHorizontalWhitespace(withoutTags(models_.tokenizer->decode(wide)));
}

}  // namespace corvane
