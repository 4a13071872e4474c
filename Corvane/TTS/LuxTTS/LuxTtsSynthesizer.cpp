/*
 * Turns token ids and a voice prompt into 48 kHz speech. The prompt is levelled and made into mel
 * rows, whose count and token share set how many frames to generate. The text encoder's embeddings
 * are spread over prompt and generated frames, the flow decoder refines noise over all of them in
 * a few steps, and the vocoder voices the generated part alone. All size limits are checked before
 * the first model runs, and the later copies into fixed-size arrays rely on that. The store must
 * be loaded beforehand.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelStore.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsSolver.hpp"
#include "Corvane/TTS/Shared/SeededGaussianNoise.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;
namespace C = LuxTtsConstants;

constexpr std::int64_t D = C::featDim;

ArrayPtr makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
  try {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), dataType);
    // Callers write only the used part and count on zeros elsewhere: free token slots, unused
    // frames and the mask of used positions.
    array->reset(0);
    return array;
  } catch (const std::exception& error) {
    throw LuxTtsError::inferenceFailed("allocation", error.what());
  }
}

MLDictionaryFeatureProvider predict(const std::string& stage, const platform::ml::MLModel& model,
                                    std::vector<std::pair<std::string, platform::ml::MLFeatureValue>> inputs) {
  try {
    return model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const std::exception& error) {
    throw LuxTtsError::inferenceFailed(stage, error.what());
  }
}

ArrayPtr requiredOutput(const MLDictionaryFeatureProvider& outputs, const std::string& name, const std::string& stage,
                        const std::string& missing) {
  // A missing output becomes an inference error naming the stage, so callers can use the pointer
  // without a check.
  ArrayPtr array = outputs.multiArray(name);
  if (!array) throw LuxTtsError::inferenceFailed(stage, missing);
  return array;
}

std::string bracketed(const std::vector<std::int64_t>& values) {
  std::string text;
  for (const std::int64_t value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
  return "[" + text + "]";
}

// The first `rowCount` rows of `rowLength` values of a 32-bit float output, row after row.
// Every size is checked against the array's own shape and strides before anything is read.
void copyRows(const MLMultiArray& array, std::span<float> into, std::int64_t rowCount, std::int64_t rowLength,
              const std::string& stage) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const std::size_t rank = shape.size();
  // Values within a row must be adjacent, but rows may lie further apart than their length.
  // Leading dimensions are not stepped through: the read starts at the array's first element.
  const bool readable = array.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                        shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount && strides[rank - 2] >= 0 &&
                        static_cast<std::int64_t>(into.size()) >= rowCount * rowLength;
  if (!readable)
    throw LuxTtsError::inferenceFailed(
        stage, "unexpected output layout: shape " + bracketed(shape) + " strides " + bracketed(strides) + " dtype " +
                   std::to_string(platform::ml::rawValue(array.dataType())) + " for " + std::to_string(rowCount) +
                   "\u00d7" + std::to_string(rowLength) + " read");
  const float* source = array.data<float>();
  // With 100 values per row and a stride of 128, row 2 is read from offset 256 and written at 200.
  const std::int64_t rowStride = strides[rank - 2];
  for (std::int64_t row = 0; row < rowCount; ++row)
    std::copy_n(source + row * rowStride, rowLength, into.begin() + row * rowLength);
}

std::string speedText(float speed) { return StringUtils::shortestDecimal(speed); }

}  // namespace

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
  if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
  if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
  if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
  // The negated test also refuses NaN; infinity passes it and is caught by the next check.
  if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + speedText(speed) + ")");
  if (!std::isfinite(speed))
    throw LuxTtsError::invalidPromptAudio("speed must be finite (got " + speedText(speed) + ")");

  // The first 5 s, raised to the target level when quieter.
  const auto longest = static_cast<std::size_t>(C::maxPromptSeconds * C::melSampleRate);
  // Cut before the level is measured, so the gain depends only on the part that is used. The copy
  // also leaves the caller's samples untouched.
  std::vector<float> prompt(promptAudio24k.begin(), promptAudio24k.begin() + std::min(longest, promptAudio24k.size()));
  double sumOfSquares = 0;
  for (const float sample : prompt) sumOfSquares += static_cast<double>(sample) * sample;
  const double meanSquare = sumOfSquares / static_cast<double>(prompt.size());
  // One NaN or infinite sample makes the mean non-finite. This has to come before the silence
  // test, which NaN would pass.
  if (!std::isfinite(meanSquare))
    throw LuxTtsError::invalidPromptAudio("prompt audio holds samples that are not finite numbers");
  if (meanSquare <= 0) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
  const auto level = static_cast<float>(std::sqrt(meanSquare));
  // A louder prompt is left as it is. The flag is kept because the output is scaled back at the
  // end.
  const bool raised = level < C::targetRms;
  if (raised) {
    const float gain = C::targetRms / level;
    for (float& sample : prompt) sample *= gain;
  }

  const Matrix<float> promptMel = LuxTtsMelExtractor().extract(prompt);
  const auto P = static_cast<std::int64_t>(promptMel.rows());
  // Happens below 128 samples: 127 give (127 + 128) / 256 = 0 rows, 128 give one.
  if (P == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

  std::vector<std::int64_t> ids = promptTokenIds;
  ids.insert(ids.end(), textTokenIds.begin(), textTokenIds.end());
  const auto B = static_cast<std::int64_t>(ids.size());
  // One slot must stay free, as the embedding at slot B is used for the frames left over by the
  // tokens.
  if (B > C::maxTokens - 1)
    throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(B) + " + pad slot > " +
                                    std::to_string(C::maxTokens));

  const std::int64_t G =
      LuxTtsSolver::generatedFrames(P, static_cast<std::int64_t>(promptTokenIds.size()),
                                    static_cast<std::int64_t>(textTokenIds.size()), static_cast<double>(speed));
  const std::int64_t F = P + G;
  // The frame arrays below have exactly maxFrames rows and are filled without further checks, so F
  // must fit here.
  if (F > C::maxFrames)
    throw LuxTtsError::inputTooLong("features length " + std::to_string(F) + " > " + std::to_string(C::maxFrames) +
                                    " frames (shorter text or shorter prompt required)");
  // The output keeps G - 1 hops, so a single generated frame would leave no audio.
  if (G < 2)
    throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(G) +
                                       " generated frames \u2014 text too short");
  // Takes the first bucket that holds all generated frames: 282 frames use 282, and 283 use 555.
  const auto bucket = std::find_if(C::vocoderBuckets.begin(), C::vocoderBuckets.end(), [&](int K) { return K >= G; });
  if (bucket == C::vocoderBuckets.end())
    throw LuxTtsError::inputTooLong("generated frames " + std::to_string(G) + " exceed the largest vocoder bucket (" +
                                    std::to_string(C::vocoderBuckets.back()) + ")");
  const int K = *bucket;

  // Text encoder: every id, then the embedding of the first free slot.
  const ArrayPtr tokens = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
  const ArrayPtr tokenMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
  // With B = 3, slots 0 to 2 hold ids with mask 0; from slot 3 on the id stays 0 and the mask is
  // 1.
  for (std::int64_t slot = 0; slot < C::maxTokens; ++slot) {
    if (slot < B) {
      const std::int64_t id = ids[static_cast<std::size_t>(slot)];
      // The model takes 32-bit ids; without this check the cast below could turn a large id into
      // another token.
      if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
        throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit a 32-bit integer");
      tokens->data<std::int32_t>()[slot] = static_cast<std::int32_t>(id);
    } else {
      tokenMask->data<float>()[slot] = 1.0f;
    }
  }
  if (!store) throw LuxTtsError::notInitialized();
  const auto encoded = predict("TextEncoder", *store->textEncoder(), {{"tokens", tokens}, {"padding_mask", tokenMask}});
  // One row more than there are ids: row B belongs to the pad slot, which tokensIndex refers to
  // for the leftover frames.
  std::vector<float> embeddings(static_cast<std::size_t>((B + 1) * D));
  copyRows(*requiredOutput(encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings, B + 1, D,
           "TextEncoder");

  // Conditions: each frame's token embedding (the pad slot's row B past the tokens' share),
  // the prompt's mel rows scaled, and the frames in use.
  const std::vector<std::int64_t> frameShape{1, C::maxFrames, D};
  const ArrayPtr textCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
  const ArrayPtr speechCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
  const ArrayPtr frameMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
  // Throws degenerateDuration when there are fewer frames than tokens, since each token needs at
  // least one.
  const std::vector<std::int64_t> alignment = LuxTtsSolver::tokensIndex(B, F);
  float* text = textCondition->data<float>();
  for (std::int64_t frame = 0; frame < F; ++frame)
    std::copy_n(embeddings.begin() + alignment[static_cast<std::size_t>(frame)] * D, D, text + frame * D);
  float* speech = speechCondition->data<float>();
  // Only the prompt's rows are filled. The generated frames keep zeros, so the decoder gets no
  // speech condition for them.
  for (std::int64_t frame = 0; frame < P; ++frame)
    for (std::int64_t band = 0; band < D; ++band) speech[frame * D + band] = promptMel(frame, band) * C::featScale;
  // The first F entries keep the 0 that marks a frame as used.
  std::fill(frameMask->data<float>() + F, frameMask->data<float>() + C::maxFrames, 1.0f);

  // Four anchored steps from seeded noise over every frame, the prompt's included.
  std::vector<float> sample = SeededGaussianNoise(seed).nextGaussianArray(static_cast<std::size_t>(F * D));
  std::vector<float> velocity(sample.size());
  const ArrayPtr x = makeArray(frameShape, MLMultiArrayDataType::float32);
  const ArrayPtr t = makeArray({1}, MLMultiArrayDataType::float32);
  const ArrayPtr guidance = makeArray({1}, MLMultiArrayDataType::float32);
  guidance->data<float>()[0] = C::guidanceScale;
  const std::vector<double> schedule = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
  // Fetched once and held for all steps, so an unload of the store during the loop does not free
  // the model.
  const auto fmDecoder = store->fmDecoder();
  for (int step = 1; step <= C::numSteps; ++step) {
    const auto tCur = static_cast<float>(schedule[static_cast<std::size_t>(step - 1)]);
    const auto tNext = static_cast<float>(schedule[static_cast<std::size_t>(step)]);
    const std::string stage = "FmDecoder step " + std::to_string(step - 1);
    t->data<float>()[0] = tCur;
    // Writes the F used rows; those after them stay 0 from the allocation.
    std::copy(sample.begin(), sample.end(), x->data<float>());
    const auto outputs = predict(stage, *fmDecoder,
                                 {{"t", t},
                                  {"x", x},
                                  {"text_condition", textCondition},
                                  {"speech_condition", speechCondition},
                                  {"guidance_scale", guidance},
                                  {"padding_mask", frameMask}});
    copyRows(*requiredOutput(outputs, "v", stage, "no v output"), velocity, F, D, stage);
    // The last step takes the predicted clean sample directly and ignores tNext. Prompt frames are
    // updated as well, since the next step feeds the whole sample back in.
    LuxTtsSolver::anchorEulerUpdateInPlace(sample, velocity, tCur, tNext, step == C::numSteps);
  }

  // The vocoder's bands of the generated frames, band-major, padded with the floor's log.
  const std::string vocoderStage = "Vocoder" + std::to_string(K);
  const ArrayPtr mel = makeArray({1, D, K}, MLMultiArrayDataType::float32);
  float* bands = mel->data<float>();
  // The floor's log, not 0, stands for silence here: ln 1e-7 is about -16.1, while 0 would mean a
  // magnitude of 1.
  const float padding = std::log(C::logMelFloor);
  const float unscale = 1.0f / C::featScale;
  for (std::int64_t band = 0; band < D; ++band) {
    float* row = bands + band * K;
    // Skips the prompt's P frames, transposes and undoes the feature scale. With P = 200 and K =
    // 282, band 5 of generated frame 3 moves from 203 × 100 + 5 = 20305 to 5 × 282 + 3 = 1413.
    for (std::int64_t frame = 0; frame < G; ++frame) row[frame] = sample[(P + frame) * D + band] * unscale;
    std::fill(row + G, row + K, padding);
  }
  // The first request for a bucket loads its model, so a missing or damaged vocoder file shows up
  // only here, after the flow has run.
  const auto vocoder = store->vocoder(K);
  const auto voiced = predict(vocoderStage, *vocoder, {{"mel", mel}});
  const ArrayPtr audio = requiredOutput(voiced, "audio", vocoderStage, "no audio output");
  // The test for an empty shape protects back(); copyRows then refuses an array of fewer than two
  // dimensions.
  const std::int64_t length = audio->shape().empty() ? audio->count() : audio->shape().back();
  // Cuts off the audio of the bucket's padding and of the last generated frame: for G = 100 at
  // most 99 hops are kept.
  const std::int64_t kept = std::min(length, (G - 1) * C::hop48k);
  std::vector<float> samples(static_cast<std::size_t>(kept));
  copyRows(*audio, samples, 1, kept, vocoderStage);

  for (float& value : samples) value = std::clamp(value, -1.0f, 1.0f);
  // Returns the speech to the prompt's own loudness. If the prompt was doubled, the output is
  // halved; the gain is below 1, so the clamped range still holds.
  if (raised) {
    const float gain = level / C::targetRms;
    for (float& value : samples) value *= gain;
  }
  logger.info("LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " + std::to_string(G) +
              " frames (bucket " + std::to_string(K) + "), " + std::to_string(kept) + " samples @48kHz");
  return {.samples = std::move(samples),
          .sampleRate = C::outputSampleRate,
          .promptFrames = P,
          .generatedFrames = G,
          .featuresLength = F};
}

}  // namespace corvane
