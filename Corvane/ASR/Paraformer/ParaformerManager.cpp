/*
 * Turns recordings into text or timed segments by running the model chain window by window. Both
 * sample-based entry points hold the mutex for the whole recording and give `transcribeWindows`
 * two functions: one turns a finished pass into entries, the other tells where an entry lies. Each
 * window goes through `runPass`, which feeds features to the encoder, its output to the weight
 * model, the fired embeddings to the decoder, and keeps the best ids. An empty result from
 * `runPass` is a signal that the window has to be divided, not an error; a missing model output
 * throws.
 */
#include "Corvane/ASR/Paraformer/ParaformerManager.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Corvane/ASR/Paraformer/ParaformerCif.hpp"
#include "Corvane/ASR/Paraformer/ParaformerConfig.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/ASR/Shared/LogitsArgmax.hpp"
#include "Corvane/ASR/Shared/WaveformFeatures.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// A function-local static is built on first use, so it does not depend on the order in which
// globals are initialized, and its construction is thread-safe.
const AppLogger& managerLogger() {
  static const AppLogger instance("ParaformerManager");
  return instance;
}

const std::string managerFamily = "Paraformer";

// These ids carry no text; `pieces` filters them out, so neither the transcript nor the alignment
// sees them.
bool isSpecial(int tokenId) {
  return tokenId == ParaformerConfig::blankId || tokenId == ParaformerConfig::sosId ||
         tokenId == ParaformerConfig::eosId;
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const ProgressHandler& progressHandler) {
  return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

// Takes no lock itself: the sample overload locks the same non-recursive mutex, and holding it
// here as well would deadlock.
std::string ParaformerManager::transcribe(const fs::path& audioURL) {
  return transcribe(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const fs::path& audioURL) {
  return transcribeWithTimestamps(AudioConverter().resampleAudioFile(audioURL));
}

// Places each token in the recording by the frame at which it fired, so tokens from overlapping
// windows can be compared. A token fired at frame 50 of a window that starts at sample 403200 lies
// at 403200 + 50 * 960 = 451200.
std::string ParaformerManager::transcribe(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  const auto tokens = transcribeWindows<PlacedToken>(
      audio,
      [](const Pass& pass, SampleWindow window, std::span<const float>) {
        // Special ids are still present here, which keeps `tokenIds` and `fireFrames` in step by
        // index; `decode` drops them later.
        std::vector<PlacedToken> placed;
        for (std::size_t i = 0; i < pass.tokenIds.size(); ++i)
          placed.push_back({pass.tokenIds[i], window.start + pass.fireFrames[i] * ParaformerConfig::featureHopSamples});
        return placed;
      },
      [](const PlacedToken& token) { return token.sample; });
  // The ids of all windows are decoded in one go, so word boundaries are resolved over the joined
  // text rather than per window.
  std::vector<int> ids;
  for (const PlacedToken& token : tokens) ids.push_back(token.tokenId);
  return decode(ids);
}

// Aligns every pass against its own window's audio and joins the segments afterwards. The position
// function turns a start time back into samples, so the cut is made in the same unit as for plain
// text: 26.7 s becomes 427200.
std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  return transcribeWindows<TimestampedSegment>(
      audio,
      [this](const Pass& pass, SampleWindow window, std::span<const float> windowAudio) {
        // Alignment gets the weights of all valid frames but only the pieces that have text, so
        // the number of pieces can be smaller than the number of fired tokens.
        auto segments = ParaformerTimestamps::align(pieces(pass.tokenIds), pass.alphas, windowAudio);
        // Segment times count from the window's start; a window at sample 403200 shifts them by
        // 25.2 s.
        const double offset = static_cast<double>(window.start) / ParaformerConfig::sampleRate;
        for (TimestampedSegment& segment : segments) {
          segment.startTime += offset;
          segment.endTime += offset;
        }
        return segments;
      },
      [](const TimestampedSegment& segment) { return std::llround(segment.startTime * ParaformerConfig::sampleRate); });
}

// The template can be defined here instead of in the header because it is private and both of its
// instantiations are in this source file.
template <class Entry, class FromPass, class Position>
std::vector<Entry> ParaformerManager::transcribeWindows(std::span<const float> audio, FromPass fromPass,
                                                        Position position) const {
  // Windows advance by 500 - 80 = 420 frames, or 403200 samples (25.2 s). Halves of a divided
  // window share the same 4.8 s as neighbouring windows do.
  const AudioWindows::WindowPlan plan{
      .windowSamples = ParaformerConfig::windowSamples,
      .hopSamples = ParaformerConfig::windowSamples - ParaformerConfig::windowOverlapSamples,
      .splitOverlapSamples = ParaformerConfig::windowOverlapSamples,
      .shortestSamples = ParaformerConfig::shortestWindowSamples};
  // Returning nothing hands the decision back to the window helper; `lastResort` comes from that
  // helper and tells the pass to cut its input instead of refusing it.
  const std::function<std::optional<std::vector<Entry>>(SampleWindow, bool)> decodeWindow =
      [&](SampleWindow window, bool lastResort) -> std::optional<std::vector<Entry>> {
    const std::span<const float> windowAudio =
        audio.subspan(static_cast<std::size_t>(window.start), static_cast<std::size_t>(window.length()));
    std::optional<Pass> pass = runPass(windowAudio, lastResort);
    if (!pass) return std::nullopt;
    return fromPass(*pass, window, windowAudio);
  };
  return AudioWindows::decodeJoinedAtCuts<Entry>(static_cast<int64_t>(audio.size()), plan, decodeWindow, position);
}

// Runs the whole model chain once. The two limits, 512 frames and 128 tokens, are checked at
// different points because the token count is known only after the encoder and the weights have
// run.
std::optional<ParaformerManager::Pass> ParaformerManager::runPass(std::span<const float> audio, bool lastResort) const {
  if (audio.empty()) return Pass{};  // no samples, no frames: the models take no empty input
  const auto features =
      WaveformFeatures::run(*models_.preprocessor, audio, ParaformerConfig::waveformScale, managerFamily);
  int64_t frames = WaveformFeatures::frameCount(*features);
  // This check has to precede the encoder call: the decoder's input holds 512 frames, and
  // `runDecoder` copies all rows it is given.
  if (frames > ParaformerConfig::decoderEncFrames) {
    if (!lastResort) return std::nullopt;
    managerLogger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                            std::to_string(ParaformerConfig::decoderEncFrames));
    frames = ParaformerConfig::decoderEncFrames;
  }
  // With at most 512 frames left, only the buckets 128, 256 and 512 can be chosen; 300 frames take
  // 512, 100 frames take 128.
  const auto encOut = runEncoder(*features, frames, ParaformerConfig::pickEncoderBucket(frames));
  Pass pass;
  pass.alphas = runCifAlphas(encOut, frames);
  // Only the valid rows are kept, so the bucket's padding neither fires tokens nor reaches the
  // decoder.
  const Matrix<float> encRows = rows(*encOut, frames, ParaformerConfig::encoderDim);
  ParaformerCif::Fired fired = ParaformerCif::integrateAndFireWithFireFrames(encRows, pass.alphas);
  int64_t tokenCount = static_cast<int64_t>(fired.fireFrames.size());
  // As a last resort the earliest tokens are kept: of 140 fired, the last 12 are lost.
  if (tokenCount > ParaformerConfig::decoderMaxTokens) {
    if (!lastResort) return std::nullopt;
    managerLogger().warning(std::to_string(tokenCount) + " tokens fired; the decoder scores the first " +
                            std::to_string(ParaformerConfig::decoderMaxTokens));
    tokenCount = ParaformerConfig::decoderMaxTokens;
  }
  // When nothing fired, the decoder is skipped; the pass keeps its weights, while ids and fire
  // frames stay empty.
  if (tokenCount == 0) return pass;
  const auto logits = runDecoder(encRows, fired.embeds, tokenCount);
  pass.tokenIds = LogitsArgmax::argmaxPerFrame(*logits, static_cast<int>(tokenCount));
  // Cut to the same count as the scored positions, since callers pair ids and fire frames by
  // index.
  pass.fireFrames.assign(fired.fireFrames.begin(), fired.fireFrames.begin() + tokenCount);
  return pass;
}

// Pads the features to the bucket length and passes the real length beside them. The result covers
// the entire bucket, so callers must read no more than the first `validLen` frames.
std::shared_ptr<MLMultiArray> ParaformerManager::runEncoder(const MLMultiArray& features, int64_t validLen,
                                                            int bucket) const {
  const MLDictionaryFeatureProvider output = models_.encoder->prediction(MLDictionaryFeatureProvider{
      {"speech", WaveformFeatures::padded(features, validLen, bucket, ParaformerConfig::featureDim)},
      {"speech_lengths", WaveformFeatures::scalarInt32(validLen)}});
  auto encOut = output.multiArray("enc_out");
  if (!encOut) throw ASRError::processingFailed("Paraformer encoder produced no `enc_out`");
  return encOut;
}

// Hands the encoder's array on unchanged, at full bucket length, and keeps just the weights of the
// first `validLen` frames.
std::vector<float> ParaformerManager::runCifAlphas(const std::shared_ptr<MLMultiArray>& encOut,
                                                   int64_t validLen) const {
  const MLDictionaryFeatureProvider output =
      models_.cifAlphas->prediction(MLDictionaryFeatureProvider{{"enc_out", encOut}});
  const auto alphas = output.multiArray("alphas");
  if (!alphas) throw ASRError::processingFailed("Paraformer CifAlphas produced no `alphas`");
  std::vector<float> values(static_cast<std::size_t>(validLen));
  // A block copy is valid only for contiguous 32-bit floats with enough elements; other layouts
  // and element types are read and converted one by one.
  if (alphas->dataType() == MLMultiArrayDataType::float32 && alphas->isContiguous() && alphas->count() >= validLen) {
    std::copy_n(alphas->data<float>(), validLen, values.begin());
  } else {
    for (int64_t j = 0; j < validLen; ++j)
      values[static_cast<std::size_t>(j)] = static_cast<float>(alphas->value({0, j}));
  }
  return values;
}

// Copies the first `count` frames out of a 1 × frames × `dim` array into a matrix that no longer
// depends on the model's buffer.
Matrix<float> ParaformerManager::rows(const MLMultiArray& encOut, int64_t count, int64_t dim) {
  Matrix<float> result({static_cast<std::size_t>(count), static_cast<std::size_t>(dim)});
  // Rows are located by the array's own stride, because they may lie further apart than `dim`
  // values. The fast path therefore needs adjacent values within a row, but not adjacent rows.
  const int64_t rowStride = encOut.strides()[1];
  const bool dense = encOut.dataType() == MLMultiArrayDataType::float32 && encOut.strides()[2] == 1;
  for (int64_t i = 0; i < count; ++i) {
    std::span<float> row = result.row(static_cast<std::size_t>(i));
    if (dense) {
      std::copy_n(encOut.data<float>() + i * rowStride, dim, row.begin());
    } else {
      for (int64_t j = 0; j < dim; ++j) row[static_cast<std::size_t>(j)] = static_cast<float>(encOut.value({0, i, j}));
    }
  }
  return result;
}

// Builds the decoder's fixed-size inputs. The caller must keep `encRows` within 512 rows and
// `tokenCount` within 128, as `runPass` does; the copies below do not check this and would write
// past the arrays.
std::shared_ptr<MLMultiArray> ParaformerManager::runDecoder(MatrixView<const float> encRows,
                                                            MatrixView<const float> embeds, int64_t tokenCount) const {
  auto enc = std::make_shared<MLMultiArray>(
      std::vector<int64_t>{1, ParaformerConfig::decoderEncFrames, ParaformerConfig::encoderDim},
      MLMultiArrayDataType::float32);
  auto ac = std::make_shared<MLMultiArray>(
      std::vector<int64_t>{1, ParaformerConfig::decoderMaxTokens, ParaformerConfig::encoderDim},
      MLMultiArrayDataType::float32);
  const std::size_t width = std::min<std::size_t>(ParaformerConfig::encoderDim, encRows.cols());
  for (std::size_t t = 0; t < encRows.rows(); ++t)
    std::copy_n(encRows.row(t).begin(), width, enc->data<float>() + t * ParaformerConfig::encoderDim);
  // `embeds` can have more rows than `tokenCount` after a last-resort cut, so the loop is bounded
  // by the count and not by the matrix.
  for (std::size_t k = 0; k < static_cast<std::size_t>(tokenCount); ++k)
    std::copy_n(embeds.row(k).begin(), std::min<std::size_t>(ParaformerConfig::encoderDim, embeds.cols()),
                ac->data<float>() + k * ParaformerConfig::encoderDim);
  const MLDictionaryFeatureProvider output = models_.decoder->prediction(
      MLDictionaryFeatureProvider{{"enc", enc},
                                  {"elen", WaveformFeatures::scalarInt32(static_cast<int64_t>(encRows.rows()))},
                                  {"ac", ac},
                                  {"tn", WaveformFeatures::scalarInt32(tokenCount)}});
  auto logits = output.multiArray("logits");
  if (!logits) throw ASRError::processingFailed("Paraformer decoder produced no `logits`");
  return logits;
}

// Ids that are special, unknown or mapped to empty text are skipped silently, so the result's
// indices need not match those of `tokenIds`.
std::vector<std::string> ParaformerManager::pieces(const std::vector<int>& tokenIds) const {
  std::vector<std::string> result;
  for (const int id : tokenIds) {
    if (isSpecial(id)) continue;
    const auto found = models_.vocabulary.find(id);
    if (found != models_.vocabulary.end() && !found->second.empty()) result.push_back(found->second);
  }
  return result;
}

std::string ParaformerManager::decode(const std::vector<int>& tokenIds) const {
  std::string text;
  for (const std::string& piece : pieces(tokenIds)) text += piece;
  return pieceText::trimHorizontalWhitespace(pieceText::replaceWordBoundary(text));
}

}  // namespace corvane
