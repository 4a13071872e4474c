// The chunk step of the multilingual manager: quiet-chunk skipping, the mel cache, the
// encoder call, the next chunk's prefetch and the commit.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerInternals.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLCancellation.hpp"

namespace corvane {

using platform::ml::MLCancellation;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
using platform::ml::MLState;
using namespace multilingual_detail;

// ---- Switches ----

float StreamingNemotronMultilingualAsrManager::parseVadRmsThreshold(const char* value) {
  // Zero means switched off, which is why skipQuietChunk and the prefetch task both test for a
  // threshold above it. An unset variable, text that does not parse and values outside the open
  // range from 0 to 1 all end there: "0.01" is kept, while "1" and "-0.5" give 0.
  if (!value) return 0;
  const std::optional<float> parsed = StringUtils::parseCFloat(value);
  return parsed && *parsed > 0 && *parsed < 1 ? *parsed : 0;
}

// The result is at least 1. "3" and "+3" give 3, while "0", "-1", "3x" and an empty text give the
// fallback of 2.
int64_t StreamingNemotronMultilingualAsrManager::parseVadHangoverChunks(const char* value) {
  constexpr int64_t fallback = 2;
  if (!value) return fallback;
  std::string_view text(value);
  // std::from_chars accepts a minus sign but no plus sign, so one leading plus is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text has to be consumed: for "3x" from_chars reports success with the value 3, and
  // only the end pointer shows the leftover character.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < 1) return fallback;
  return parsed;
}

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
  // The static is initialised on the first call, from whichever thread makes it, so later changes
  // to the environment have no effect and the chunk step and the prefetch task compare against the
  // same value.
  static const float threshold = parseVadRmsThreshold(std::getenv("CORVANE_VAD_RMS_THRESHOLD"));
  return threshold;
}

int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
  static const int64_t chunks = parseVadHangoverChunks(std::getenv("CORVANE_VAD_HANGOVER_CHUNKS"));
  return chunks;
}

namespace multilingual_detail {

// An unset variable leaves speculative decoding on; only 0, false or no, in any letter case, turns
// it off. The environment is read on every call, so processChunk looks at it anew for each chunk
// it decodes.
bool smartSpeculativeDisabled() {
  const char* value = std::getenv("CORVANE_ENABLE_SMART_SPECULATIVE");
  if (!value) return false;
  const std::string lowered = IcuStrings::lowercased(value);
  return lowered == "0" || lowered == "false" || lowered == "no";
}

// Presence alone counts: the variable set to "0" still disables the prefetch.
bool tripleStageDisabled() { return std::getenv("CORVANE_DISABLE_TRIPLE_STAGE") != nullptr; }

bool tokenPreallocDisabled() { return std::getenv("CORVANE_DISABLE_TOKEN_PREALLOC") != nullptr; }

}  // namespace multilingual_detail

namespace {

// No samples, or a root mean square below the threshold; NaN is not quiet.
bool isQuietChunk(std::span<const float> samples, float threshold) {
  // Deciding the empty chunk here keeps the mean from being taken over zero samples.
  if (samples.empty()) return true;
  const float rms = platform::dsp::rootMeanSquare(samples.data(), samples.size());
  return rms < threshold;
}

void requireMelRows(const MLMultiArray& mel, int64_t melFeatures) {
  // melAt reads raw floats by row, so rank, row count and element type must hold before it is
  // used. The frame count is left open because chunks and caches differ in length.
  if (mel.shape().size() != 3 || mel.shape()[1] != melFeatures || mel.dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Mel features must be Float32 [1, " + std::to_string(melFeatures) +
                                     ", frames], not " + StringUtils::shapeDescription(mel.shape()));
  }
}

// Element [0, f, j] of a Float32 [1, F, N] array, through its strides.
float& melAt(const MLMultiArray& mel, int64_t feature, int64_t frame) {
  // Going through the strides keeps this right for arrays with padded rows: with a row stride of
  // 16 and a frame stride of 1, feature 2 at frame 5 is element 37. The batch index is 0, so its
  // stride drops out.
  return mel.data<float>()[feature * mel.strides()[1] + frame * mel.strides()[2]];
}

}  // namespace

// ---- Mel cache ----

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCachePure(
    const std::shared_ptr<MLMultiArray>& melCache, const MLMultiArray& chunkMel, int64_t totalMelFrames,
    int64_t melFeatures, int64_t preEncodeCache) {
  requireMelRows(chunkMel, melFeatures);
  auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, melFeatures, totalMelFrames},
                                              MLMultiArrayDataType::float32);
  // Columns that neither the cache nor the chunk fills must read as silence-free zeros rather than
  // leftover memory: the whole cache area when there is no cache yet, and the tail after a short
  // chunk.
  input->reset(0);
  if (melCache) {
    requireMelRows(*melCache, melFeatures);
    const int64_t cached = std::min(melCache->shape()[2], totalMelFrames);
    for (int64_t f = 0; f < melFeatures; ++f) {
      for (int64_t j = 0; j < cached; ++j) melAt(*input, f, j) = melAt(*melCache, f, j);
    }
  }
  // The chunk starts at column preEncodeCache whether or not a cache exists, so the encoder input
  // keeps one layout. With 65 total frames and a cache of 9, a 40-frame chunk fills columns 9 to
  // 48 and leaves 49 to 64 zero, while a 60-frame chunk feeds its first 56 frames.
  const int64_t fed = std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]);
  for (int64_t f = 0; f < melFeatures; ++f) {
    for (int64_t j = 0; j < fed; ++j) melAt(*input, f, preEncodeCache + j) = melAt(chunkMel, f, j);
  }
  return input;
}

// Keeps the last frames of a chunk's own mel as left context for the next one. With 56 frames and
// preEncodeCache 9, columns 47 to 55 become columns 0 to 8; a chunk of only 4 frames gives a
// 4-frame cache. The result is a new array, so it does not tie up the chunk's mel.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCachePure(const MLMultiArray& chunkMel,
                                                                                           int64_t melFeatures,
                                                                                           int64_t preEncodeCache) {
  requireMelRows(chunkMel, melFeatures);
  const int64_t frames = chunkMel.shape()[2];
  const int64_t kept = std::min(frames, preEncodeCache);
  auto cache =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{1, melFeatures, kept}, MLMultiArrayDataType::float32);
  for (int64_t f = 0; f < melFeatures; ++f) {
    for (int64_t j = 0; j < kept; ++j) melAt(*cache, f, j) = melAt(chunkMel, f, frames - kept + j);
  }
  return cache;
}

// ---- The chunk step ----

bool StreamingNemotronMultilingualAsrManager::skipQuietChunk(std::span<const float> chunk) {
  const float threshold = vadRmsThreshold();
  // With detection off the quiet-run counter is left alone and every chunk goes on to the encoder.
  if (threshold <= 0) return false;
  if (!isQuietChunk(chunk, threshold)) {
    vadConsecutiveLowChunks_ = 0;
    return false;
  }
  ++vadConsecutiveLowChunks_;
  // The first quiet chunks of a run are still decoded, so trailing speech is not cut off. With a
  // hangover of 2, the first quiet chunk is processed and the second and later ones are skipped,
  // until a louder chunk sets the count back to 0.
  if (vadConsecutiveLowChunks_ < vadHangoverChunks()) return false;
  ++vadSkipCount_;
  // 1,280 samples are one encoder frame: timings stay on the audio's time line.
  absoluteFrameBase_ += static_cast<int64_t>(chunk.size()) / samplesPerEncoderFrame;
  return true;
}

namespace {

// A state of its own holding the same values: the chunk's encoder call advances the copy,
// which becomes the stream's state only once the chunk decoded whole.
std::shared_ptr<MLState> copyOfState(const MLState& state) {
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> buffers;
  for (const std::string& name : state.bufferNames()) {
    state.withMultiArray(name, [&](MLMultiArray& array) {
      auto copy = std::make_shared<MLMultiArray>(array.shape(), array.dataType());
      copy->copyFrom(array);
      buffers.emplace(name, std::move(copy));
    });
  }
  return std::make_shared<MLState>(buffers);
}

}  // namespace

// Returns the encoded frames and the optional projection, and writes the caches that follow this
// chunk into the caller's staged set. The stream's own caches are only read here, so a failure
// leaves them as they were. A prefetched result is returned with the staged set untouched.
std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>>
StreamingNemotronMultilingualAsrManager::encodeChunk(std::span<const float> chunk, EncoderCaches& after) {
  const uint64_t t0 = nowNanos();
  if (prefetchedEncoded_) {
    // The caches and the mel cache were advanced past this chunk when it was stored.
    prepNanos_ += nowNanos() - t0;
    return {prefetchedEncoded_, prefetchedEncoderProj_};
  }
  const std::shared_ptr<MLMultiArray> chunkMel = melExtractor_->melSpectrogram(chunk);
  prepNanos_ += nowNanos() - t0;
  const uint64_t t1 = nowNanos();
  auto mel =
      prependMelCachePure(melCache_, *chunkMel, config_.totalMelFrames, config_.melFeatures, config_.preEncodeCache);
  auto melLength = int32Input({1}, static_cast<int32_t>(config_.totalMelFrames));
  auto prompt = int32Input({1}, currentPromptId_);
  const MLPredictionOptions& options = optionsOrDefault(predictionOptions_->encoder);
  MLDictionaryFeatureProvider output;
  if (encoderState_) {
    // The copy is made before the prediction because the call changes the state it is given;
    // encoderState_ must keep its old values in case the encoder or the later decoding fails.
    after.state = copyOfState(*encoderState_);
    output = models_.encoder->prediction(
        MLDictionaryFeatureProvider{
            {"mel", mel}, {"mel_length", melLength}, {"cache_len", cacheLen_}, {"prompt_id", prompt}},
        *after.state, options);
    if (auto length = output.multiArray("cache_len_out")) after.len = std::move(length);
  } else {
    output = models_.encoder->prediction(MLDictionaryFeatureProvider{{"mel", mel},
                                                                     {"mel_length", melLength},
                                                                     {"cache_channel", cacheChannel_},
                                                                     {"cache_time", cacheTime_},
                                                                     {"cache_len", cacheLen_},
                                                                     {"prompt_id", prompt}},
                                         options);
    // The staged set began with the stream's current caches, so an output the model does not
    // provide leaves the previous array in place.
    if (auto updated = output.multiArray("cache_channel_out")) after.channel = std::move(updated);
    if (auto updated = output.multiArray("cache_time_out")) after.time = std::move(updated);
    if (auto updated = output.multiArray("cache_len_out")) after.len = std::move(updated);
  }
  auto encoded = requiredOutput(output, "encoded", "Encoder failed to produce output");
  encNanos_ += nowNanos() - t1;
  // The context comes from the chunk's own mel, not from the assembled input, which also holds the
  // previous cache and possibly zero padding.
  after.mel = extractMelCachePure(*chunkMel, config_.melFeatures, config_.preEncodeCache);
  return {std::move(encoded), output.multiArray("encoder_proj")};
}

// Runs one chunk through quiet check, encoder, decoder and commit, while the next chunk may be
// encoded in parallel. The order matters: the prefetch needs this chunk's new caches, and its
// results may be installed only after this chunk is committed.
void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::vector<float>> nextChunkSamples) {
  if (!melExtractor_ || !models_.encoder || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
      !tokenizer_) {
    throw ASRError::notInitialized();
  }
  ++chunkCount_;
  // Taken before the quiet check changes the counter, so that a failed chunk that is retried
  // counts once in the quiet run, not twice.
  const int64_t quietRunBefore = vadConsecutiveLowChunks_;
  if (skipQuietChunk(chunk)) return;

  // A chunk is all or nothing: its caches, decoder state, tokens and timings are staged
  // and replace the stream's only once it decoded whole, so a chunk that fails stays
  // buffered and a retry decodes it once, against the caches it was first given.
  DecoderCursor cursor{lastToken_, hState_, cState_, {}, {}, std::nullopt};
  // Starts as the stream's current caches, which is the right outcome when the chunk was
  // prefetched, and the fallback for cache outputs the encoder leaves out.
  EncoderCaches after{cacheChannel_, cacheTime_, cacheLen_, encoderState_, melCache_};
  // Declared outside the try block so that the handler can still reach a task that was already
  // started.
  std::optional<std::future<std::optional<PrefetchResult>>> prefetch;
  auto cancellation = std::make_shared<MLCancellation>();
  int64_t frames = 0;
  try {
    const auto [encoded, encoderProj] = encodeChunk(chunk, after);
    if (encoded->shape().size() != 3) {
      throw ASRError::processingFailed("Encoder output \"encoded\" must be [1, D, T], not " +
                                       StringUtils::shapeDescription(encoded->shape()));
    }
    // Started between encoding and decoding: the new caches exist by now, and the next encoder
    // call can overlap with the decoder loop below.
    prefetch = startPrefetch(std::move(nextChunkSamples), after, cancellation);
    const uint64_t t2 = nowNanos();
    frames = encoded->shape()[2];
    // The speculative path needs the batched joint, the bare decoder and the encoder projection
    // together. If one is absent, or the switch is off, the greedy loop decodes the same frames
    // and accepts a null projection.
    if (!smartSpeculativeDisabled() && models_.jointNoEncProjBatched && models_.decoder && encoderProj) {
      runSpeculativeBlankDecodeV2(*encoded, *encoderProj, frames, cursor);
    } else {
      runGreedyLoop(*encoded, encoderProj.get(), frames, cursor);
    }
    decNanos_ += nowNanos() - t2;
  } catch (...) {
    vadConsecutiveLowChunks_ = quietRunBefore;
    // No prefetch outlives its step; what it computed is dropped.
    if (prefetch) {
      // Cancelling comes first so that the wait can end early instead of sitting through a full
      // encoder call. The wait also covers the deferred placeholder, which simply runs its empty
      // function.
      cancellation->cancel();
      prefetch->wait();
    }
    throw;
  }

  // The commit.
  lastToken_ = cursor.token;
  hState_ = std::move(cursor.h);
  cState_ = std::move(cursor.c);
  accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), cursor.newTokens.begin(), cursor.newTokens.end());
  std::move(cursor.timings.begin(), cursor.timings.end(), std::back_inserter(accumulatedTokenTimings_));
  // Only the first language found is kept; a chunk without one leaves the field empty for a later
  // chunk to fill.
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = std::move(cursor.language);
  // This chunk's caches go in before the prefetch is looked at, so if the prefetch fails or yields
  // nothing, the stream stands exactly at the end of this chunk.
  installCaches(std::move(after));

  // A failed prefetch only means that the next chunk is encoded in its own step
  // (throwing here would have the caller decode this committed chunk again).
  try {
    // Blocks until the task ends. A result moves the caches past the next chunk and stores its
    // encoding together with them, which is why encodeChunk then returns the stored arrays without
    // running the encoder. An empty result leaves the caches at the end of this chunk.
    if (std::optional<PrefetchResult> next = prefetch->get()) {
      installCaches(std::move(next->after));
      prefetchedEncoded_ = std::move(next->encoded);
      prefetchedEncoderProj_ = std::move(next->encoderProj);
    }
  } catch (const std::exception& error) {
    logger_.warning(std::string("Next-chunk prefetch failed (") + error.what() +
                    "); the chunk is encoded in its own step");
  }
  // Reached only after the commit, so a failed chunk does not move the time line before its retry.
  absoluteFrameBase_ += frames;
  ++processedChunks_;
  // Delivered once the chunk has left the buffer.
  if (!cursor.newTokens.empty() && partialCallback_) {
    // The text covers all tokens accumulated so far, not just this chunk's, so a receiver replaces
    // its partial text rather than appending to it.
    callbackGuard_.queue(partialCallback_, tokenizer_->decode(accumulatedTokenIds_).text);
  }
}

std::future<std::optional<StreamingNemotronMultilingualAsrManager::PrefetchResult>>
StreamingNemotronMultilingualAsrManager::startPrefetch(std::optional<std::vector<float>> nextChunkSamples,
                                                       const EncoderCaches& after,
                                                       std::shared_ptr<MLCancellation> cancellation) {
  // The task passes caches as plain arrays and has no state object to advance, so a stateful
  // encoder is not prefetched.
  if (!nextChunkSamples || tripleStageDisabled() || after.state || !after.channel || !after.time || !after.len ||
      !prefetchMelExtractor_) {
    // A deferred future with an empty result lets processChunk wait on it and read it like a real
    // task, without a separate case and without starting a thread.
    return std::async(std::launch::deferred, [] { return std::optional<PrefetchResult>(); });
  }
  // The task works on these values alone and never touches the manager; its extractor is
  // its own, since an extractor's scratch buffers serve one caller at a time.
  return std::async(
      std::launch::async,
      [samples = std::move(*nextChunkSamples), cacheChannel = after.channel, cacheTime = after.time,
       cacheLen = after.len, extractor = *prefetchMelExtractor_, melCache = after.mel, promptId = currentPromptId_,
       totalMelFrames = config_.totalMelFrames, melFeatures = config_.melFeatures,
       preEncodeCache = config_.preEncodeCache, encoder = models_.encoder,
       cancellation = std::move(cancellation)]() -> std::optional<PrefetchResult> {
        const float threshold = vadRmsThreshold();
        // A quiet chunk may be skipped in its own step, and installing a prefetch would already
        // have moved the caches past it. It is therefore left out even while the hangover would
        // still have it decoded.
        if (threshold > 0 && isQuietChunk(samples, threshold)) return std::nullopt;
        const std::shared_ptr<MLMultiArray> chunkMel = extractor.melSpectrogram(samples);
        auto mel = prependMelCachePure(melCache, *chunkMel, totalMelFrames, melFeatures, preEncodeCache);
        MLPredictionOptions options;
        // This is the token processChunk cancels when the current chunk fails.
        options.cancellation = cancellation;
        const MLDictionaryFeatureProvider output = encoder->prediction(
            MLDictionaryFeatureProvider{{"mel", mel},
                                        {"mel_length", int32Input({1}, static_cast<int32_t>(totalMelFrames))},
                                        {"cache_channel", cacheChannel},
                                        {"cache_time", cacheTime},
                                        {"cache_len", cacheLen},
                                        {"prompt_id", int32Input({1}, promptId)}},
            options);
        // The two null entries are the encoder state, which this path does not use, and the mel
        // cache, which is filled in below once the outputs are known to be complete.
        PrefetchResult result{output.multiArray("encoded"),
                              output.multiArray("encoder_proj"),
                              {output.multiArray("cache_channel_out"), output.multiArray("cache_time_out"),
                               output.multiArray("cache_len_out"), nullptr, nullptr}};
        // The encoding and all three caches must arrive together, because installing a partial set
        // would mix two points of the stream. The projection may be missing; the next chunk is
        // then decoded by the greedy loop.
        if (!result.encoded || !result.after.channel || !result.after.time || !result.after.len) return std::nullopt;
        result.after.mel = extractMelCachePure(*chunkMel, melFeatures, preEncodeCache);
        return result;
      });
}

}  // namespace corvane
