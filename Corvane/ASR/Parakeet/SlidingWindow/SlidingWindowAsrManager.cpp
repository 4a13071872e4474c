/*
 * Transcribes a live stream by decoding overlapping windows on one recognizer thread. Callers
 * queue buffers; the thread converts them to samples, decodes a window whenever enough audio is
 * in, drops repeated tokens and publishes an update, then flushes the rest once the input closes.
 * `stepMutex_` guards the recognition state, `viewMutex_` the live transcripts and source,
 * `updatesMutex_` the update queue; where the first two are held together, `stepMutex_` is taken
 * first. Models must be loaded before `startStreaming`, and `finish` closes the input, waits for
 * the thread and returns the text or throws.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::net::CancellationError;

namespace {

// Shorter audio is padded with zeros to this length before inference.
constexpr int64_t windowModelSamples = 240000;
// Samples per decoder frame, 80 ms at 16 kHz; dividing a stream position by it gives a frame
// number.
constexpr int64_t windowFrameSamples = 1280;

bool isCancellation(const std::exception_ptr& error) {
  try {
    // An `exception_ptr` does not expose its type, so the error is thrown again and sorted by the
    // catch clauses.
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string trimmedOfWhitespace(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  // Blank text must leave here, because `substr` throws when its start is `npos`.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

// The kept tokens of one decoded window (a range of accumulatedTokens_) and, when the
// window was confirmed and rescored, its rescored text.
struct SlidingWindowAsrManager::WindowText {
  // An index stays valid because tokens are only appended during a stream; the token list and the
  // window list are cleared together.
  std::size_t firstToken;
  std::size_t tokenCount;
  std::optional<std::string> rescoredText;
};

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : config_(std::move(config)),
      chunkSamples_(config_.chunkSamples()),
      leftSamples_(config_.leftContextSamples()),
      rightSamples_(config_.rightContextSamples()) {
  logger_.info(
      "Initialized SlidingWindowAsrManager with config: chunk=" + StringUtils::shortestDecimal(config_.chunkSeconds) +
      "s left=" + StringUtils::shortestDecimal(config_.leftContextSeconds) +
      "s right=" + StringUtils::shortestDecimal(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
  // Closing the input ends a wait for audio and cancelling cuts short the remaining windows. The
  // join must come last and must happen, since the thread uses this object's members.
  input_.close();
  cancellation_.cancel();
  joinRecognizer();
}

std::vector<int> SlidingWindowAsrManager::applyGlobalFrameOffset(std::vector<int> frames, int64_t windowStartSample) {
  // The division rounds down: a window starting at sample 144,000 has offset 112 (112.5
  // truncated), so its frame 38 becomes stream frame 150.
  const auto offset = static_cast<int>(windowStartSample / windowFrameSamples);
  if (offset == 0) return frames;
  for (int& frame : frames) frame += offset;
  return frames;
}

void SlidingWindowAsrManager::loadModels(const std::optional<fs::path>& to,
                                         const AsrModels::ProgressHandler& progressHandler) {
  logger_.info("Loading ASR models...");
  // Version and precision must be the same in both calls, or the load would look for other files
  // than those downloaded. No lock is held during this slow part; the overload called next takes
  // it.
  const fs::path folder =
      AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
  loadModels(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt,
                             progressHandler));
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
  // Keeps the recognizer from being replaced while a window is being decoded with it.
  std::lock_guard lock(stepMutex_);
  logger_.info("Loading SlidingWindowAsrManager with provided models");
  asrManager_ = std::make_unique<AsrManager>(config_.asrConfig());
  asrManager_->loadModels(models);
  logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary,
                                                          const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config) {
  // Counted now because `vocabulary` is moved into the session on the next line.
  const std::size_t terms = vocabulary.terms.size();
  // Built before the lock is taken, so recognition goes on meanwhile and an exception leaves the
  // earlier session in place. Windows decoded after the swap use the new one.
  auto session = std::make_shared<const VocabularyBoostingSession>(std::move(vocabulary), ctcModels, config);
  std::lock_guard lock(stepMutex_);
  vocabularyBoosting_ = std::move(session);
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
               " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
  std::lock_guard lock(stepMutex_);
  // Everything that can be refused is checked before any state changes, so a failed start leaves
  // the object as it was.
  config_.validate();
  if (!asrManager_) throw ASRError::notInitialized();
  if (started_) {
    std::lock_guard view(viewMutex_);
    throw SlidingWindowAsrError::streamAlreadyExists(audioSource_);
  }
  logger_.info("Starting sliding-window ASR engine for source: " + std::string(toString(source)) + "...");
  {
    // Limited to this block so that `viewMutex_` is held only for the assignment.
    std::lock_guard view(viewMutex_);
    audioSource_ = source;
  }
  // The state is sized by the decoder's layer count, which is why the models must be loaded first.
  decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
  accumulatedTokens_.clear();
  accumulatedTokenTimestamps_.clear();
  windowTexts_.clear();
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  droppedBufferCount_ = 0;
  lastBufferError_.reset();
  started_ = true;
  std::lock_guard join(joinMutex_);
  // The new thread can convert audio at once but has to wait for `stepMutex_` before touching the
  // recognition state, so it sees all of the setup above. `joinMutex_` keeps the assignment apart
  // from a concurrent join.
  recognizer_ = std::thread([this] { runRecognition(); });
  logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(std::shared_ptr<const platform::audio::AudioPCMBuffer> buffer) {
  // Null buffers are dropped here because the recognizer dereferences whatever it takes from the
  // queue. Conversion and decoding are left to its thread, so the caller does not wait for them.
  if (buffer) input_.push(std::move(buffer));
}

std::shared_ptr<SlidingWindowUpdateStream> SlidingWindowAsrManager::transcriptionUpdates() {
  auto queue = std::make_shared<UnboundedQueue<SlidingWindowTranscriptionUpdate>>();
  std::shared_ptr<UnboundedQueue<SlidingWindowTranscriptionUpdate>> earlier;
  {
    std::lock_guard lock(updatesMutex_);
    // Only the newest stream receives updates, and those published before it existed are not
    // replayed.
    earlier = std::exchange(updateContinuation_, queue);
  }
  // Its reader would otherwise wait for updates that go elsewhere now.
  if (earlier) earlier->close();
  return std::make_shared<SlidingWindowUpdateStream>(std::move(queue));
}

void SlidingWindowAsrManager::runRecognition() {
  platform::net::CancellationScope scope(cancellation_);
  try {
    logger_.info("Recognition task started, waiting for audio...");
    // `next` gives no value once the input has ended, which leads to the flush below.
    while (std::optional<std::shared_ptr<const platform::audio::AudioPCMBuffer>> buffer = input_.next()) {
      std::vector<float> samples;
      try {
        // Done without `stepMutex_`, so callers reading the state are not held up by resampling.
        samples = audioConverter_.resampleBuffer(**buffer);
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Cancellation is no failure: the thread leaves without counting an error and without
        // flushing.
        if (isCancellation(error) || cancellation_.isCancelled()) return;
        const SlidingWindowAsrError failure = SlidingWindowAsrError::audioBufferProcessingFailed(error);
        logger_.error(std::string("Audio buffer processing error: ") + failure.what());
        std::lock_guard lock(stepMutex_);
        attemptErrorRecovery(failure);
        // The stream goes on with the next buffer. The loss is remembered, and `finish` throws the
        // last such error instead of returning a text with a gap.
        ++droppedBufferCount_;
        lastBufferError_ = failure;
        continue;
      }
      std::lock_guard lock(stepMutex_);
      appendSamplesAndProcess(samples);
    }
    std::lock_guard lock(stepMutex_);
    flushRemaining();
    logger_.info("Recognition task completed");
  } catch (...) {
    // An exception leaving a thread function would terminate the process. It is kept for `finish`,
    // which reads it only after the join and so needs no lock.
    recognizerError_ = std::current_exception();
  }
}

void SlidingWindowAsrManager::appendSamplesAndProcess(std::span<const float> samples) {
  sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
  while (true) {
    const int64_t end = receivedSamplesLocked();
    const int64_t center = nextWindowCenterStart_;
    const int64_t windowEnd = center + chunkSamples_ + rightSamples_;
    // A window waits for its right context. With the defaults the first needs 208,000 samples (13
    // s) and covers 0 to 208,000; the second, centered from 176,000, covers 144,000 to 384,000.
    if (end < windowEnd) return;
    const int64_t windowStart = std::max<int64_t>(0, center - leftSamples_);
    // Positions count from the start of the stream, while the buffer begins at
    // `bufferStartIndex_`, so both bounds are shifted before indexing.
    const int64_t from = std::max<int64_t>(windowStart - bufferStartIndex_, 0);
    const int64_t to = windowEnd - bufferStartIndex_;
    if (from >= to || to > static_cast<int64_t>(sampleBuffer_.size())) return;
    processWindow(std::span<const float>(sampleBuffer_.data() + from, static_cast<std::size_t>(to - from)), windowStart,
                  false);
    // Advances even if the window failed, so it is not tried again. Validation guarantees a chunk
    // of at least one sample, which lets the loop end.
    nextWindowCenterStart_ += chunkSamples_;
    trimBuffer();
  }
}

void SlidingWindowAsrManager::flushRemaining() {
  while (true) {
    const int64_t end = receivedSamplesLocked();
    const int64_t center = nextWindowCenterStart_;
    if (center >= end) return;
    // What is left can exceed one chunk, because the streaming loop held back audio for the right
    // context. A stream of 200,000 samples (12.5 s) reaches here undecoded and gives a center of
    // 176,000 samples, then one of 24,000.
    const int64_t length = std::min(end - center, chunkSamples_);
    const int64_t windowStart = std::max<int64_t>(0, center - leftSamples_);
    const int64_t centerEnd = center + length;
    const int64_t from = std::max<int64_t>(windowStart - bufferStartIndex_, 0);
    const int64_t to = centerEnd - bufferStartIndex_;
    if (from >= to || to > static_cast<int64_t>(sampleBuffer_.size())) return;
    // These windows have no right context. Only the one whose center reaches the end of the stream
    // is marked last; in the example above that is the second.
    processWindow(std::span<const float>(sampleBuffer_.data() + from, static_cast<std::size_t>(to - from)), windowStart,
                  centerEnd >= end);
    nextWindowCenterStart_ += length;
    trimBuffer();
  }
}

void SlidingWindowAsrManager::trimBuffer() {
  // Keep from the next window's left context on.
  const int64_t keepFrom = std::max<int64_t>(0, nextWindowCenterStart_ - leftSamples_);
  const int64_t drop = keepFrom - bufferStartIndex_;
  if (drop > 0 && drop <= static_cast<int64_t>(sampleBuffer_.size())) {
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    // Must move by exactly the number of samples erased, or later windows would be cut from the
    // wrong place.
    bufferStartIndex_ += drop;
  }
}

void SlidingWindowAsrManager::processWindow(std::span<const float> window, int64_t windowStartSample,
                                            bool isLastChunk) {
  const auto start = std::chrono::steady_clock::now();
  if (!decoderState_) {
    logger_.error("Decoder state not initialized");
    return;
  }
  if (!asrManager_) return;
  // Checked before the costly inference, so windows still pending after a cancel pass quickly.
  if (cancellation_.isCancelled()) return;

  auto [samples, validLength] =
      AsrManager::frameAlignedAudio(std::vector<float>(window.begin(), window.end()), accumulatedTokens_.empty());
  // `validLength` was taken before this padding and goes into the request separately, so the
  // decoder can tell audio from filler.
  if (static_cast<int64_t>(samples.size()) < windowModelSamples) samples.resize(windowModelSamples, 0.0f);
  const auto windowFrameOffset = static_cast<int>(windowStartSample / windowFrameSamples);

  // The global offset stays 0, which makes the returned frames relative to the window;
  // `applyGlobalFrameOffset` shifts them afterwards.
  TdtWindowDecoder::Request request{.paddedAudio = samples,
                                    .originalLength = validLength,
                                    .contextFrameAdjustment = 0,
                                    .isLastChunk = isLastChunk,
                                    .globalFrameOffset = 0,
                                    .language = config_.language};
  if (isLastChunk && !accumulatedTokens_.empty()) {
    const int latest = *std::max_element(accumulatedTokenTimestamps_.begin(), accumulatedTokenTimestamps_.end());
    // Decoding restarts at the window's first frame, but tokens are wanted only from shortly
    // before the latest one kept. With that token at stream frame 290 and a window offset of 250,
    // the limit is 290 - 250 - 5 = 35; a negative result becomes 0.
    request.emitTokensAfterGlobalFrame = std::max(0, latest - windowFrameOffset - 5);
    request.initialTimeIndexOverride = 0;
  }
  // Decoded on a copy: the stream's state changes only when the window decodes.
  TdtDecoderState state = decoderState_->copy();
  AsrManager::InferenceResult inference;
  try {
    inference = asrManager_->executeMLInferenceWithTimings(request, state);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // An error that arrives after cancellation is treated as its consequence and not counted as a
    // failed window.
    if (isCancellation(error) || cancellation_.isCancelled()) return;
    ++failedWindowCount_;
    lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(error);
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + lastWindowError_->what());
    // For this kind of error the recovery replaces the decoder state, so the next window starts
    // afresh. Tokens kept so far remain.
    attemptErrorRecovery(*lastWindowError_);
    return;
  }

  std::vector<int> tokens = inference.hypothesis.ySequence;
  std::vector<int> frames = inference.hypothesis.timestamps;
  std::vector<float> confidences = inference.hypothesis.tokenConfidences;
  if (!accumulatedTokens_.empty() && !tokens.empty()) {
    // Neighboring windows share audio, 4 s with the default contexts, so the same words can be
    // decoded twice. The new frames are shifted to stream frames first, because the kept
    // timestamps are stream frames.
    const auto deduplication =
        asrManager_->removeDuplicateTokenSequence(accumulatedTokens_, tokens, 12, accumulatedTokenTimestamps_,
                                                  applyGlobalFrameOffset(frames, windowStartSample), 25);
    tokens = deduplication.deduped;
    auto removed = static_cast<std::size_t>(deduplication.removedCount);
    // The overlap search needs two tokens: a lone word the window decodes again (the
    // previous window's last, at the same stream frame) would be kept twice.
    if (removed < frames.size() && !tokens.empty() && tokens.front() == accumulatedTokens_.back() &&
        accumulatedTokenTimestamps_.back() >= 0 &&
        std::abs(frames[removed] + windowFrameOffset - accumulatedTokenTimestamps_.back()) <= 1) {
      // For example, the last kept token is at stream frame 150 and the same token comes at window
      // frame 38 with offset 112: the distance is 0, so it goes. A repeat two or more frames away
      // is kept as really spoken again.
      tokens.erase(tokens.begin());
      ++removed;
    }
    // The tokens are already shortened; frames and confidences must lose the same number from the
    // front to stay matched by index. The minimum guards against a list shorter than that number.
    if (removed >= 1) {
      frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(removed, frames.size())));
      confidences.erase(confidences.begin(),
                        confidences.begin() + static_cast<std::ptrdiff_t>(std::min(removed, confidences.size())));
    }
  }
  // Committed only now that decoding has succeeded.
  decoderState_ = std::move(state);
  const std::vector<int> globalFrames = applyGlobalFrameOffset(frames, windowStartSample);
  const double processingSeconds = secondsSince(start);

  std::string text = asrManager_->convertTokensToText(tokens);
  const std::vector<TokenTiming> timings = asrManager_->createTokenTimings(tokens, globalFrames, confidences, {});
  const float confidence =
      asrManager_->calculateConfidence(static_cast<int>(tokens.size()), trimmedOfWhitespace(text).empty(), confidences);

  const std::size_t firstToken = accumulatedTokens_.size();
  accumulatedTokens_.insert(accumulatedTokens_.end(), tokens.begin(), tokens.end());
  // A token without a frame gets -1, so timestamps and tokens keep equal length; the repeat check
  // above ignores negative values.
  for (std::size_t i = 0; i < tokens.size(); ++i)
    accumulatedTokenTimestamps_.push_back(i < globalFrames.size() ? globalFrames[i] : -1);
  ++processedChunks_;
  logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + text +
                "', time: " + StringUtils::formatted("%.3f", processingSeconds) + "s)");

  // Both conditions must hold. The second counts all audio received so far, not the window's
  // length: with the defaults, a confidence of 0.9 confirms nothing until 10 s have arrived.
  const bool shouldConfirm = confidence >= config_.confirmationThreshold &&
                             static_cast<double>(receivedSamplesLocked()) / SlidingWindowAsrConfig::sampleRate >=
                                 config_.minContextForConfirmation;
  WindowText windowText{firstToken, tokens.size(), std::nullopt};
  if (shouldConfirm && vocabularyBoosting_) {
    // The rescorer reads the window's own audio, so its timings are window-relative.
    const std::vector<TokenTiming> windowTimings = asrManager_->createTokenTimings(tokens, frames, confidences, {});
    if (auto rescored = vocabularyBoosting_->rescore(text, windowTimings, window)) {
      // Only the text changes. The token ids and timings in the update below remain those of the
      // decoder.
      text = rescored->text;
      windowText.rescoredText = text;
    }
  }
  // Recorded even for a window without tokens or rescoring, so the ranges cover
  // `accumulatedTokens_` without gaps and `finalTextLocked` can rely on them.
  windowTexts_.push_back(std::move(windowText));
  updateTranscriptionState(text, confidence, shouldConfirm);

  SlidingWindowTranscriptionUpdate update;
  update.text = text;
  // Tells whether this window passed the confirmation test, although its text is at this point
  // still the volatile transcript.
  update.isConfirmed = shouldConfirm;
  update.confidence = confidence;
  update.timestamp = std::chrono::system_clock::now();
  update.tokenIds.assign(tokens.begin(), tokens.end());
  update.tokenTimings = timings;
  publish(std::move(update));
}

void SlidingWindowAsrManager::updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm) {
  const double received = static_cast<double>(receivedSamplesLocked()) / SlidingWindowAsrConfig::sampleRate;
  std::lock_guard view(viewMutex_);
  // Confirming a window promotes the text before it, not its own. If A is unconfirmed and B and C
  // are confirmed, the transcripts after C are "A B" confirmed and "C" volatile.
  if (shouldConfirm) {
    if (!volatileTranscript_.empty()) {
      confirmedTranscript_ =
          confirmedTranscript_.empty() ? volatileTranscript_ : confirmedTranscript_ + " " + volatileTranscript_;
    }
    volatileTranscript_ = text;
    logger_.debug("CONFIRMED (" + StringUtils::shortestDecimal(confidence) + ", " +
                  StringUtils::formatted("%.1f", received) + "s context): promoted to confirmed; new volatile '" +
                  text + "'");
  } else {
    // Replaces the earlier volatile text without promoting it. The final text is normally built
    // from the tokens and does not depend on this.
    volatileTranscript_ = text;
    const std::string reason = received < config_.minContextForConfirmation
                                   ? "insufficient context (" + StringUtils::formatted("%.1f", received) + "s)"
                                   : std::string("low confidence");
    logger_.debug("VOLATILE (" + StringUtils::shortestDecimal(confidence) + "): " + reason + " - updated volatile '" +
                  text + "'");
  }
}

void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowAsrError& error) {
  logger_.warning(std::string("Attempting error recovery for: ") + error.what());
  using Kind = SlidingWindowAsrErrorKind;
  // Only a model failure changes any state; the other kinds are just logged. Callers hold
  // `stepMutex_`, which the decoder reset relies on.
  switch (error.kind()) {
    case Kind::streamAlreadyExists:
      logger_.error("Stream already exists - cannot recover automatically");
      break;
    case Kind::audioBufferProcessingFailed:
      logger_.info("Recovering from audio buffer error");
      break;
    case Kind::audioConversionFailed:
      logger_.info("Recovering from audio conversion error");
      break;
    case Kind::modelProcessingFailed:
      logger_.info("Recovering from model processing error - resetting decoder state");
      resetDecoderForRecovery();
      break;
    case Kind::invalidConfiguration:
      logger_.error("Configuration error cannot be recovered automatically");
      break;
    case Kind::bufferOverflow:
      logger_.info("Buffer overflow handled automatically");
      break;
    case Kind::modelsNotLoaded:
      logger_.error("Models not loaded - cannot recover automatically");
      break;
  }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
  if (!asrManager_) return;
  decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
  logger_.info("Successfully reset decoder state during error recovery");
}

void SlidingWindowAsrManager::publish(SlidingWindowTranscriptionUpdate update) {
  std::lock_guard lock(updatesMutex_);
  // Without a listener the update is dropped, not stored.
  if (!updateContinuation_) return;
  // A stream whose reader has gone refuses the update; nobody will read it again.
  if (!updateContinuation_->push(std::move(update))) updateContinuation_.reset();
}

std::string SlidingWindowAsrManager::finalTextLocked() const {
  // Callers hold `stepMutex_`. Without boosting, all tokens are converted in one call, so words
  // that span windows come out whole. The live transcripts at the end serve when there are no
  // tokens or the recognizer has been released.
  if (!vocabularyBoosting_) {
    if (!accumulatedTokens_.empty() && asrManager_) return asrManager_->convertTokensToText(accumulatedTokens_);
  } else if (asrManager_) {
    // Every window's text, rescored where it was: consecutive windows that were not
    // rescored are converted as one run, so a word split at a seam stays whole.
    std::string text;
    auto append = [&text](const std::string& piece) {
      if (piece.empty()) return;
      text += text.empty() ? piece : " " + piece;
    };
    // The pair is a half-open range of tokens waiting to be converted. If windows hold tokens 0-9,
    // 10-19 and 20-24 and only the last was rescored, 0-19 are converted together, the rescored
    // text follows, and the next run starts at 25.
    std::size_t runStart = 0;
    std::size_t runEnd = 0;
    auto flushRun = [&] {
      if (runEnd > runStart) {
        append(asrManager_->convertTokensToText(
            std::span<const int>(accumulatedTokens_).subspan(runStart, runEnd - runStart)));
      }
    };
    for (const WindowText& windowText : windowTexts_) {
      if (windowText.rescoredText) {
        // The pending run comes earlier in the stream, so it must be written before the rescored
        // text.
        flushRun();
        append(*windowText.rescoredText);
        runStart = runEnd = windowText.firstToken + windowText.tokenCount;
      } else {
        // An empty range means no run is open, so this window starts one; otherwise the run is
        // only extended.
        if (runEnd == runStart) runStart = windowText.firstToken;
        runEnd = windowText.firstToken + windowText.tokenCount;
      }
    }
    // Writes the run left open when the last windows were not rescored.
    flushRun();
    return text;
  }
  std::lock_guard view(viewMutex_);
  if (confirmedTranscript_.empty()) return volatileTranscript_;
  if (volatileTranscript_.empty()) return confirmedTranscript_;
  return confirmedTranscript_ + " " + volatileTranscript_;
}

std::string SlidingWindowAsrManager::finalTranscript() const {
  // May be called during a stream; it then waits for the window being decoded.
  std::lock_guard lock(stepMutex_);
  return finalTextLocked();
}

void SlidingWindowAsrManager::joinRecognizer() {
  std::lock_guard join(joinMutex_);
  // The check makes repeated calls, and calls before any start, do nothing.
  if (recognizer_.joinable()) recognizer_.join();
}

std::string SlidingWindowAsrManager::finish() {
  logger_.info("Finishing sliding-window ASR...");
  input_.close();
  // Joined without holding `stepMutex_`, because the thread needs that lock to decode the
  // remaining audio; holding it here would deadlock.
  joinRecognizer();
  if (recognizerError_) {
    logger_.error("Recognition task failed: " + describeError(recognizerError_));
    std::rethrow_exception(recognizerError_);
  }
  std::lock_guard lock(stepMutex_);
  if (processedChunks_ == 0 && lastWindowError_) {
    logger_.error("All " + std::to_string(failedWindowCount_) +
                  " window(s) failed to process; throwing last error instead of returning an empty transcript");
    throw *lastWindowError_;
  }
  // One failed window is enough to throw, even if others decoded. The text that was recognized can
  // still be read through `finalTranscript`.
  if (failedWindowCount_ > 0) {
    logger_.warning(std::to_string(failedWindowCount_) +
                    " window(s) failed during streaming; transcript may be missing segments");
    throw *lastWindowError_;
  }
  // Reported last, so a failed window takes precedence over a lost buffer.
  if (lastBufferError_) {
    logger_.warning(std::to_string(droppedBufferCount_) +
                    " audio buffer(s) could not be converted; transcript may be missing segments");
    throw *lastBufferError_;
  }
  std::string text = finalTextLocked();
  logger_.info("Final transcription: " + std::to_string(text.size()) + " characters");
  return text;
}

void SlidingWindowAsrManager::reset() {
  std::lock_guard lock(stepMutex_);
  {
    std::lock_guard view(viewMutex_);
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
  }
  processedChunks_ = 0;
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  droppedBufferCount_ = 0;
  lastBufferError_.reset();
  // The buffer and the two positions below belong together: a position left over from the old
  // audio would point outside the emptied buffer.
  sampleBuffer_.clear();
  bufferStartIndex_ = 0;
  nextWindowCenterStart_ = 0;
  accumulatedTokens_.clear();
  accumulatedTokenTimestamps_.clear();
  windowTexts_.clear();
  // Models and vocabulary are kept; only the decoder's memory of the earlier audio is renewed.
  if (asrManager_) decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
  // `source()` locks `viewMutex_` itself, so the block above has to release it first.
  logger_.info("SlidingWindowAsrManager reset for source: " + std::string(toString(source())));
}

void SlidingWindowAsrManager::cancel() {
  input_.close();
  // No `stepMutex_` is taken and the thread is not joined, so the call does not wait for a window
  // in progress.
  cancellation_.cancel();
  std::shared_ptr<UnboundedQueue<SlidingWindowTranscriptionUpdate>> stream;
  {
    std::lock_guard lock(updatesMutex_);
    // Moving the pointer out leaves it null, so any later `publish` drops its update. The queue is
    // then closed outside the lock.
    stream = std::move(updateContinuation_);
  }
  if (stream) stream->close();
  logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
  // Cancels first, so the wait for `stepMutex_` lasts no longer than the step in progress.
  // Afterwards `processWindow` finds no recognizer and returns.
  cancel();
  std::lock_guard lock(stepMutex_);
  if (asrManager_) {
    asrManager_->cleanup();
    asrManager_.reset();
  }
  logger_.info("SlidingWindowAsrManager resources cleaned up");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
  // `viewMutex_` is held only briefly, so the live text can be read while a window is being
  // decoded.
  std::lock_guard view(viewMutex_);
  return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
  std::lock_guard view(viewMutex_);
  return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
  std::lock_guard view(viewMutex_);
  return audioSource_;
}

int SlidingWindowAsrManager::processedChunks() const {
  // Unlike the transcript readers, this can wait for a whole window. Failed windows are not
  // included in the count.
  std::lock_guard lock(stepMutex_);
  return processedChunks_;
}

int SlidingWindowAsrManager::failedWindowCount() const {
  std::lock_guard lock(stepMutex_);
  return failedWindowCount_;
}

}  // namespace corvane
