/*
 * Turns buffered audio into text chunk by chunk for a multilingual streaming recognizer, and holds
 * the language, result and reset controls around that decoding. Samples gather in audioBuffer_;
 * runChunkLoop hands whole chunks to processChunk, and finishWithTokenTimings pads the rest,
 * decodes the token list to text and empties it. Encoder caches, decoder state and the last token
 * form one stream state that is built whole and then installed. Models must be loaded before audio
 * is processed, and public calls take mutex_, which has to be recursive because some of them nest.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include <unicode/uchar.h>

#include <limits>

#include "Corvane/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerInternals.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using namespace multilingual_detail;

// The last token and prompt id start from config_ as it stands before any model is loaded, so both
// members hold usable values from the outset.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<MLModelConfiguration> configuration)
    : predictionOptions_(std::make_unique<PredictionOptionsSet>()) {
  if (configuration) {
    mlConfiguration_ = *configuration;
  } else {
    mlConfiguration_.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    mlConfiguration_.allowLowPrecisionAccumulationOnGPU = true;
  }
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
  currentPromptId_ = static_cast<int32_t>(config_.defaultPromptId);
}

// Defaulted here, where PredictionOptionsSet is a complete type, which a unique_ptr needs to
// destroy what it owns.
StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// ---- Stream state ----

StreamingNemotronMultilingualAsrManager::StreamState StreamingNemotronMultilingualAsrManager::makeStreamState(
    const NemotronMultilingualStreamingConfig& config, const std::shared_ptr<platform::ml::MLModel>& encoder) {
  // Works only from its arguments and touches no member, so a throw at any step leaves the running
  // stream as it was. The mel cache is not set here, which means that installing the result also
  // drops the old one.
  StreamState state;
  EncoderCacheManager::Caches caches =
      EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
  caches.len->setValue(0, 1);
  state.caches.channel = std::move(caches.channel);
  state.caches.time = std::move(caches.time);
  state.caches.len = std::move(caches.len);
  // Only an encoder that declares states in its description gets a state object. For others the
  // pointer stays null, and encoderIsStateful() then reports false.
  if (encoder && !encoder->modelDescription().stateDescriptionsByName.empty())
    state.caches.state = encoder->makeState();
  // The order is layers, batch of one, hidden size: 2 layers of 640 units would give {2, 1, 640}.
  const std::vector<int64_t> lstmShape{config.decoderLayers, 1, config.decoderHidden};
  state.h = EncoderCacheManager::createZeroArray(lstmShape, MLMultiArrayDataType::float32);
  state.c = EncoderCacheManager::createZeroArray(lstmShape, MLMultiArrayDataType::float32);
  return state;
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
  // Made whole before anything is replaced: a failure keeps the old state.
  installStreamState(makeStreamState(config_, models_.encoder));
}

// Replaces the encoder side of the stream in one go. The prefetched results are dropped with the
// old caches so that nothing held from before the swap is taken up after it.
void StreamingNemotronMultilingualAsrManager::installCaches(EncoderCaches caches) {
  cacheChannel_ = std::move(caches.channel);
  cacheTime_ = std::move(caches.time);
  cacheLen_ = std::move(caches.len);
  // A state of an encoder that keeps none is never left behind.
  encoderState_ = std::move(caches.state);
  melCache_ = std::move(caches.mel);
  prefetchedEncoded_.reset();
  prefetchedEncoderProj_.reset();
}

void StreamingNemotronMultilingualAsrManager::installStreamState(StreamState state) {
  installCaches(std::move(state.caches));
  hState_ = std::move(state.h);
  cState_ = std::move(state.c);
  // With no token emitted yet, blank stands in as the previous token for the first decoding step.
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
}

// One of the three decoderJoint variants is enough by itself, whereas the separate decoder and
// joint count only as a pair.
bool StreamingNemotronMultilingualAsrManager::hasDecodePath() const {
  return models_.decoderJoint || models_.decoderJointNoEncProj || models_.decoderJointArgmax ||
         (models_.decoder && models_.joint);
}

// The tokenizer is left out on purpose of this check: chunks can be decoded to token ids without
// it, and finishWithTokenTimings tests for it separately.
void StreamingNemotronMultilingualAsrManager::requireDecodePath() const {
  if (!melExtractor_ || !models_.encoder || !hasDecodePath()) throw ASRError::notInitialized();
}

// ---- Language control ----

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// The prompt id is looked up before the code is stored, so a lookup that throws changes neither.
// With forced prefix on, the new tag is fed into the current decoder state at once, without
// resetting the stream.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& code) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("setLanguage");
  // The configuration was validated: its prompt ids fit 32 bits.
  currentPromptId_ = static_cast<int32_t>(config_.promptId(code));
  currentLanguageCode_ = code;
  logger_.info("Prompt id set to " + std::to_string(currentPromptId_) + " for language " + code.value_or("auto"));
  if (useForcedPrefix_) seedForcedPrefixLogged();
}

// Switching it on seeds immediately if a language is set. Switching it off only stops later
// seeding; a tag already fed to the decoder is not taken out of its state.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("setForcedPrefix");
  useForcedPrefix_ = enabled;
  logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
  if (enabled) seedForcedPrefixLogged();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
  std::lock_guard lock(mutex_);
  return useForcedPrefix_;
}

// Overrides the prompt alone: currentLanguageCode_ stays, so a forced prefix still uses the code
// last given to setLanguage. An id of 2147483647 is accepted and 2147483648 throws, leaving the
// old id in place.
void StreamingNemotronMultilingualAsrManager::setPromptId(int64_t id) {
  std::lock_guard lock(mutex_);
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) {
    throw ASRError::processingFailed("Prompt id " + std::to_string(id) + " does not fit in 32 bits");
  }
  currentPromptId_ = static_cast<int32_t>(id);
}

int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
  std::lock_guard lock(mutex_);
  return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
  std::lock_guard lock(mutex_);
  return firstDetectedLanguage_;
}

// Seeding is optional, so a failure is logged and the calling setter or reset still completes,
// with the decoder state unseeded.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefixLogged() {
  try {
    applyForcedPrefixIfNeeded();
  } catch (const std::exception& error) {
    logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
  }
}

// Runs one decoder step on the language tag, as if the tag had just been emitted, so that the next
// real token is predicted in its context. It needs the separate decoder model; with only a fused
// decoder and joint loaded it returns without seeding.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
  if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !models_.decoder || !hState_ || !cState_) return;
  const std::optional<int64_t> tag = tokenizer_->langTagTokenId(*currentLanguageCode_);
  if (!tag) {
    logger_.info("Forced prefix: no lang-tag token for " + *currentLanguageCode_ + "; skipping seed");
    return;
  }
  // Tag ids are vocabulary keys of the tokenizer, which reads them as 64-bit numbers.
  if (*tag < 0 || *tag > std::numeric_limits<int32_t>::max()) {
    throw ASRError::processingFailed("Language-tag token id " + std::to_string(*tag) + " does not fit in 32 bits");
  }
  const auto tagToken = static_cast<int32_t>(*tag);
  const MLDictionaryFeatureProvider output =
      models_.decoder->prediction(MLDictionaryFeatureProvider{{"token", int32Input({1, 1}, tagToken)},
                                                              {"token_length", int32Input({1}, 1)},
                                                              {"h_in", hState_},
                                                              {"c_in", cState_}});
  auto h = output.multiArray("h_out");
  auto c = output.multiArray("c_out");
  // Both outputs are checked before either is stored, since h, c and lastToken_ must describe the
  // same step.
  if (!h || !c) {
    logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
    return;
  }
  hState_ = std::move(h);
  cState_ = std::move(c);
  lastToken_ = tagToken;
  // The tag is not added to accumulatedTokenIds_, so decoding the token list would not reveal it;
  // the language is recorded here instead. One that was already detected is kept.
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = currentLanguageCode_;
  logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(tagToken) + " for " +
               *currentLanguageCode_);
}

// ---- Audio ----

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("appendAudio");
  // Converted before the buffer is touched, so a failed conversion adds nothing. No decoding
  // happens here: the samples wait for the next process or finish call.
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("process");
  const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  // The overload takes mutex_ again on the same thread, and it is also where the models are
  // checked.
  return process(samples);
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("process");
  requireDecodePath();
  // Samples are buffered before decoding. If a chunk then throws they are still held, so a caller
  // that retries must not pass the same samples again.
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  runChunkLoop();
  // Always empty: the text is read through getPartialTranscript, the partial callback or finish.
  return {};
}

// Consumes whole chunks by moving audioBufferOffset_ and leaves the remainder. With chunks of 1000
// and 2500 samples waiting, the first pass gets 0 to 999 with 1000 to 1999 as the next chunk, the
// second gets 1000 to 1999 with no next, and 500 stay. The chunk size must be positive, or the
// loop would not end.
void StreamingNemotronMultilingualAsrManager::runChunkLoop() {
  const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
  while (audioBuffer_.size() - audioBufferOffset_ >= chunk) {
    const float* start = audioBuffer_.data() + audioBufferOffset_;
    std::optional<std::vector<float>> next;
    // The following chunk is passed along only when it is complete, and as a copy, so it stays
    // valid whatever later happens to audioBuffer_.
    if (audioBuffer_.size() - audioBufferOffset_ >= 2 * chunk) next.emplace(start + chunk, start + 2 * chunk);
    processChunk(std::span<const float>(start, chunk), std::move(next));
    // Advanced only after processChunk returns: if it throws, the same chunk is still first in
    // line for the next call.
    audioBufferOffset_ += chunk;
    // Erasing from the front shifts all remaining samples, so it is put off until more than 16
    // chunks are spent. Counting from offset 0, that is after the 17th.
    if (audioBufferOffset_ > 16 * chunk) {
      audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
      audioBufferOffset_ = 0;
    }
    // The chunk has left the buffer: a callback that throws cannot have it decoded again.
    callbackGuard_.deliver();
  }
}

// ---- Results ----

std::string StreamingNemotronMultilingualAsrManager::partialText() {
  // Decodes the whole token list each time, not just the new tokens. It is not const because the
  // first language found is remembered, and later detections do not replace it.
  if (!tokenizer_) return {};
  NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
  return std::move(decoded.text);
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
  std::lock_guard lock(mutex_);
  return partialText();
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimings_;
}

std::string StreamingNemotronMultilingualAsrManager::finish() { return finishWithTokenTimings().text; }

StreamingNemotronMultilingualAsrManager::FinishResult
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("finish");
  // Checked before any decoding, because tokens could not be turned into text at the end.
  if (!tokenizer_) throw ASRError::notInitialized();
  requireDecodePath();
  // Whole chunks that appendAudio left are decoded first, so no audio is dropped.
  runChunkLoop();
  // What is left is less than a chunk: decoded padded, the padding taken back on failure.
  audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
  // The helper below is given the buffer itself and knows nothing of the offset, so the unread
  // samples must start at index 0.
  audioBufferOffset_ = 0;
  StreamingAsrUtils::processRemainingAudio(
      audioBuffer_, static_cast<int>(config_.chunkSamples()),
      [this](std::span<const float> chunk) { processChunk(chunk, std::nullopt); },
      [this] { callbackGuard_.deliver(); });
  // The text and the figures for lastDecodeStats are taken before the token list is emptied.
  // processedChunks_ is not zeroed here, so it keeps running across utterances until a reset.
  std::string text = partialText();
  lastFinishTokenCount_ = static_cast<int64_t>(accumulatedTokenIds_.size());
  lastFinishDetectedLanguage_ = firstDetectedLanguage_;
  lastFinishProcessedChunks_ = processedChunks_;
  lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
  accumulatedTokenIds_.clear();
  // A moved-from vector has no specified contents, so it is cleared explicitly before the next
  // utterance appends to it.
  accumulatedTokenTimings_.clear();
  if (appendTerminalPunctuation_) text = tidyTerminalPunctuation(text, lastFinishDetectedLanguage_);
  return {std::move(text), lastFinishTokenTimings_};
}

// Describes the last finished utterance, not the one in progress. A reset leaves these three
// values alone.
StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
  std::lock_guard lock(mutex_);
  return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

namespace {

// Closing parentheses count too, in both widths, because a sentence may end inside them just as it
// does inside quotes.
bool isClosingQuote(UChar32 character) {
  switch (character) {
    case U'"':
    case U'\'':
    case U'\u201D':  // ”
    case U'\u2019':  // ’
    case U'\u00BB':  // »
    case U'\u300D':  // 」
    case U'\u300F':  // 』
    case U')':
    case U'\uFF09':  // ）
      return true;
    default:
      return false;
  }
}

bool isTerminalPunctuation(UChar32 character) {
  switch (character) {
    case U'.':
    case U'!':
    case U'?':
    case U'\u3002':  // 。
    case U'\uFF01':  // ！
    case U'\uFF1F':  // ？
    case U'\u2026':  // …
      return true;
    default:
      return false;
  }
}

}  // namespace

// Trims white space, uppercases the first character and adds a full stop if the sentence has no
// ending. Positions move by whole code points, and text that is empty or all white space comes
// back unchanged.
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(
    const std::string& text, const std::optional<std::string>& language) {
  const icu::UnicodeString whole = IcuStrings::fromUtf8(text);
  int32_t begin = 0;
  int32_t end = whole.length();
  while (begin < end && u_isUWhiteSpace(whole.char32At(begin))) begin = whole.moveIndex32(begin, 1);
  while (end > begin && u_isUWhiteSpace(whole.char32At(whole.moveIndex32(end, -1)))) end = whole.moveIndex32(end, -1);
  if (begin == end) return text;
  const icu::UnicodeString trimmed(whole, begin, end - begin);
  // One or two UTF-16 units, so a first character stored as a surrogate pair is not cut in half.
  const int32_t firstLength = U16_LENGTH(trimmed.char32At(0));
  std::string result = IcuStrings::uppercased(IcuStrings::toUtf8(icu::UnicodeString(trimmed, 0, firstLength))) +
                       IcuStrings::toUtf8(icu::UnicodeString(trimmed, firstLength));
  // A sentence may end inside its closing quotes: 'He said "hi."' is finished.
  int32_t last = trimmed.moveIndex32(trimmed.length(), -1);
  while (last > 0 && isClosingQuote(trimmed.char32At(last))) last = trimmed.moveIndex32(last, -1);
  // For 'he said "hi"' the scan steps back from the quote to the i, which ends nothing, so the
  // result is 'He said "hi".' with the stop outside. Text made up only of quotes stops the scan at
  // index 0 and also gets a stop.
  if (isTerminalPunctuation(trimmed.char32At(last))) return result;
  // Matched by prefix, so "zh-CN" and "ja-JP" qualify as well. Without a detected language the
  // plain full stop is used.
  const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
  return result + (ideographic ? "\u3002" : ".");
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
  std::lock_guard lock(mutex_);
  return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
  std::lock_guard lock(mutex_);
  appendTerminalPunctuation_ = append;
}

// ---- Reset and release ----

void StreamingNemotronMultilingualAsrManager::reset() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("reset");
  resetLocked();
}

// The caller must hold mutex_. Models, tokenizer, language, prompt id and settings survive, so a
// new stream can start straight away.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
  audioBuffer_.clear();
  audioBufferOffset_ = 0;
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  lastFinishTokenTimings_.clear();
  processedChunks_ = 0;
  absoluteFrameBase_ = 0;
  firstDetectedLanguage_.reset();
  // Cleared here as well as in installCaches, because a failing resetStates throws before it
  // installs anything.
  melCache_.reset();
  prefetchedEncoded_.reset();
  prefetchedEncoderProj_.reset();
  try {
    resetStates();
  } catch (const std::exception& error) {
    logger_.error(std::string("Failed to reset states: ") + error.what());
  }
  // Has to follow resetStates, which would otherwise overwrite the seeded decoder state, and the
  // clearing of firstDetectedLanguage_, which the seed fills in again.
  if (useForcedPrefix_) seedForcedPrefixLogged();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("cleanup");
  // Runs while the models are still present, since it may build new state and seed the decoder;
  // the arrays it makes are released below. Afterwards processing throws notInitialized until
  // models are loaded again.
  resetLocked();
  melExtractor_.reset();
  prefetchMelExtractor_.reset();
  models_ = {};
  tokenizer_.reset();
  *predictionOptions_ = {};
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  encoderState_.reset();
  melCache_.reset();
  hState_.reset();
  cState_.reset();
  encoderStepBuf_.reset();
  encoderProjStepBuf_.reset();
  encProjBatchReusable_.reset();
  tokenInputBuf_.reset();
  tokenLenBuf_.reset();
  logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// ---- Read accessors ----

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

StreamingNemotronMultilingualAsrManager::Models StreamingNemotronMultilingualAsrManager::models() const {
  std::lock_guard lock(mutex_);
  return models_;
}

// The field argument may be any expression, as encoderIsStateful shows. Each reader locks for
// itself, so two values read one after the other may come from different chunks.
#define CORVANE_MULTILINGUAL_READER(type, name, field)         \
  type StreamingNemotronMultilingualAsrManager::name() const { \
    std::lock_guard lock(mutex_);                              \
    return field;                                              \
  }
CORVANE_MULTILINGUAL_READER(int64_t, jointNoEncProjBatchedK, jointNoEncProjBatchedK_)
CORVANE_MULTILINGUAL_READER(bool, encoderIsStateful, encoderState_ != nullptr)
CORVANE_MULTILINGUAL_READER(uint64_t, prepNanos, prepNanos_)
CORVANE_MULTILINGUAL_READER(uint64_t, encNanos, encNanos_)
CORVANE_MULTILINGUAL_READER(uint64_t, decNanos, decNanos_)
CORVANE_MULTILINGUAL_READER(int64_t, chunkCount, chunkCount_)
CORVANE_MULTILINGUAL_READER(int64_t, vadSkipCount, vadSkipCount_)
CORVANE_MULTILINGUAL_READER(int64_t, vadConsecutiveLowChunks, vadConsecutiveLowChunks_)
CORVANE_MULTILINGUAL_READER(int64_t, specWindowsTotal, specWindowsTotal_)
CORVANE_MULTILINGUAL_READER(int64_t, specWindowsAllBlank, specWindowsAllBlank_)
CORVANE_MULTILINGUAL_READER(int64_t, specWindowsHitNonBlank, specWindowsHitNonBlank_)
CORVANE_MULTILINGUAL_READER(int64_t, processedChunks, processedChunks_)
CORVANE_MULTILINGUAL_READER(int64_t, absoluteFrameBase, absoluteFrameBase_)
CORVANE_MULTILINGUAL_READER(int32_t, lastToken, lastToken_)
#undef CORVANE_MULTILINGUAL_READER

}  // namespace corvane
