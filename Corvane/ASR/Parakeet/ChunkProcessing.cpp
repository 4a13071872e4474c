/*
 * Decodes a long recording as a series of windows and joins their tokens into one result. The
 * dispatch loop picks each window's range, reads its samples and hands them to an idle worker on a
 * pool thread. Finished token lists come back in completion order and are stored by chunk index,
 * so merging runs in recording order. Worker bookkeeping stays on the dispatching thread; pool
 * threads share only the completion queue. The pool must be gone before the merge stage, because
 * seam repair reuses the first worker and its decoder state.
 */
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {
namespace {

using chunkUnits::frameSamples;
using chunkUnits::modelSamples;

// Runs chunk tasks on their own threads and hands back results in completion order.
// Every thread is joined before the pool goes away; a failure or a cancellation of
// the run cancels the tasks still running.
class ChunkTaskPool {
 public:
  // Carries the chunk index, to put the list back in recording order, and the worker number, to
  // make that worker available again. When error is set, tokens stays empty.
  struct Completion {
    size_t index;
    size_t worker;
    std::vector<ChunkToken> tokens;
    std::exception_ptr error;
  };

  explicit ChunkTaskPool(platform::net::CancellationToken runToken) : runToken_(std::move(runToken)) {}
  // Cancelling comes before joining, so that leaving early on an exception does not wait for full
  // decodes. The joins belong in this body: tasks lock mutex_ and push to done_, and both members
  // are destroyed before threads_.
  ~ChunkTaskPool() {
    runToken_.cancel();
    for (std::thread& thread : threads_) thread.join();
  }

  // Adds one thread per task and keeps its handle until the pool is destroyed. The pool itself
  // sets no limit on concurrency; the caller does so by starting a task only with a free worker.
  template <typename Task>
  void start(size_t index, size_t worker, Task task) {
    ++inFlight_;
    threads_.emplace_back([this, index, worker, task = std::move(task)]() mutable {
      platform::net::CancellationScope scope(runToken_);
      Completion completion{index, worker, {}, nullptr};
      // An exception leaving a thread function would end the process, so any failure is stored
      // here and travels to the collecting thread as an ordinary completion.
      try {
        completion.tokens = task();
      } catch (...) {
        completion.error = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(completion));
      changed_.notify_all();
    });
  }

  // The next finished task; rethrows its failure.
  Completion collect() {
    // Blocks until a completion is queued, so calling it with no task in flight would wait
    // forever. Callers check inFlight() first.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !done_.empty(); });
    Completion completion = std::move(done_.front());
    done_.pop_front();
    // Lowered before the rethrow, so a failed task counts as collected too.
    --inFlight_;
    if (completion.error) std::rethrow_exception(completion.error);
    return completion;
  }

  // Counts tasks started but not yet collected, including finished ones still in the queue. It
  // needs no lock because start() and collect() run on the dispatching thread.
  int inFlight() const { return inFlight_; }

 private:
  platform::net::CancellationToken runToken_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Completion> done_;
  int inFlight_ = 0;
};

}  // namespace

ChunkProcessor::Worker::Worker(const TdtWindowDecoder& decoder, int decoderLayers)
    : decoder_(decoder), state_(TdtDecoderState::make(decoderLayers)) {}

// Takes the request by value because short audio is padded in place. An empty list means no audio
// or no tokens, while nullopt means the token, timestamp and confidence lists differ in length.
std::optional<std::vector<ChunkToken>> ChunkProcessor::Worker::decode(ChunkRequest request,
                                                                      std::optional<Language> language) {
  // The state is reused between chunks, so without this reset one chunk's decoder state would leak
  // into the next, unrelated one.
  state_.reset();
  if (request.samples.empty()) return std::vector<ChunkToken>{};
  // The length is taken before padding, so the decoder is told how many samples are real.
  const auto n = static_cast<int64_t>(request.samples.size());
  if (n < modelSamples) request.samples.resize(static_cast<size_t>(modelSamples), 0.0f);
  std::optional<int> emitFrame;
  if (request.emitFrame) emitFrame = static_cast<int>(*request.emitFrame);
  // Mel context is left out of the audio frame count, and a partial frame counts as a whole one:
  // with 1,280-sample frames, 20,000 samples including 1,280 of context give 18,720 / 1,280 =
  // 14.6, so 15 frames. A warm-up prefix is not context here and stays in the count.
  const TdtWindowDecoder::Result inference = decoder_.decode(
      {.paddedAudio = request.samples,
       .originalLength = static_cast<int>(n),
       .actualAudioFrames = static_cast<int>(std::ceil(static_cast<double>(n - request.contextSamples) / frameSamples)),
       .contextFrameAdjustment = static_cast<int>(request.contextSamples / frameSamples),
       .isLastChunk = request.isLastChunk,
       .globalFrameOffset = static_cast<int>(request.chunkStart / frameSamples),
       .language = language,
       .emitTokensAfterGlobalFrame = emitFrame,
       .initialTimeIndexOverride = emitFrame ? std::optional<int>(0) : std::nullopt},
      state_);
  const TdtHypothesis& hypothesis = inference.hypothesis;
  if (hypothesis.ySequence.empty() || inference.encoderSequenceLength == 0) return std::vector<ChunkToken>{};
  const size_t count = hypothesis.ySequence.size();
  if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count) return std::nullopt;
  // Durations are optional: if their list does not line up, every token gets duration 0 and the
  // chunk is still accepted.
  const bool durationsAligned = hypothesis.tokenDurations.size() == count;
  std::vector<ChunkToken> tokens;
  tokens.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    tokens.push_back({hypothesis.ySequence[k], hypothesis.timestamps[k], hypothesis.tokenConfidences[k],
                      durationsAligned ? hypothesis.tokenDurations[k] : 0});
  }
  return tokens;
}

std::vector<ChunkToken> ChunkProcessor::Worker::decodeAligned(ChunkRequest request, std::optional<Language> language) {
  auto tokens = decode(std::move(request), language);
  // Thrown on a pool thread, this is stored by the pool and surfaces from collect() on the
  // dispatching thread.
  if (!tokens) throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
  return std::move(*tokens);
}

ASRResult ChunkProcessor::buildResult(const TdtWindowDecoder& decoder, const std::vector<ChunkToken>& tokens,
                                      Clock::time_point startTime) const {
  std::vector<int> ids;
  std::vector<int> timestamps;
  std::vector<float> confidences;
  std::vector<int> durations;
  for (const ChunkToken& token : tokens) {
    ids.push_back(static_cast<int>(token.token));
    timestamps.push_back(static_cast<int>(token.timestamp));
    confidences.push_back(token.confidence);
    durations.push_back(static_cast<int>(token.duration));
  }
  return decoder.makeResult(ids, timestamps, confidences, durations, totalSamples_, startTime);
}

ASRResult ChunkProcessor::process(const AsrManager& manager, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language) const {
  // The shared pointer is held for the whole call, so the decoder outlives the workers that borrow
  // it by reference.
  const std::shared_ptr<const TdtWindowDecoder> decoder = manager.windowDecoder();
  if (!decoder) throw ASRError::notInitialized();
  return process(*decoder, startTime, progressHandler, language);
}

ASRResult ChunkProcessor::process(const TdtWindowDecoder& decoder, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language) const {
  const ASRConfig& config = decoder.config();
  // Tasks keep references into this vector, so it must not grow once the first chunk is started.
  std::vector<Worker> workers;
  workers.reserve(static_cast<size_t>(config.parallelChunkConcurrency));
  for (int w = 0; w < config.parallelChunkConcurrency; ++w) workers.emplace_back(decoder, decoder.decoderLayers());
  if (workers.size() > 1) logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(workers.size()));

  const bool melChunkContext = config.melChunkContext;
  const std::optional<AsrModelVersion> version = decoder.models().version;
  // Arbitration compares its layouts one chunk at a time, so it needs just one worker.
  if (config.dualDecodeArbitration && !melChunkContext && version == AsrModelVersion::v3) {
    return processWithDualDecodeArbitration(decoder, workers.front(), startTime, progressHandler, language);
  }

  const Layout layout = chunkLayout(melChunkContext, version);
  const int64_t chunk = layout.chunkSamples;
  const int64_t warmup = layout.warmupPrefixSamples;
  // Version v3 without mel context, or any layout with a warm-up prefix, starts its chunks at
  // quiet places; the rest use the fixed grid.
  const std::vector<ChunkStartDecision> starts =
      (!melChunkContext && version == AsrModelVersion::v3) || warmup >= 1
          ? silenceAlignedChunkStarts(chunk, layout.strideSamples, warmup >= 1)
          : regularChunkStarts(layout.strideSamples);
  const bool trimming = version == AsrModelVersion::v3 || version == AsrModelVersion::tdtJa;
  // Without trimming the limit is the end of the recording, which leaves the later min() calls
  // without effect.
  const int64_t speechEnd = trimming ? speechEndSamples() : totalSamples_;

  std::vector<std::optional<std::vector<ChunkToken>>> slots;
  {
    // This scope ends before merging starts, which joins every thread. An exception in the loop
    // unwinds through it as well.
    ChunkTaskPool pool(platform::net::CancellationToken::current().child());
    std::deque<size_t> freeWorkers;
    for (size_t w = 0; w < workers.size(); ++w) freeWorkers.push_back(w);
    auto collectNextResult = [&] {
      if (pool.inFlight() < 1) return;
      ChunkTaskPool::Completion completion = pool.collect();
      // Written on the dispatching thread, so growing slots while tasks run needs no lock.
      slots[completion.index] = std::move(completion.tokens);
      freeWorkers.push_back(completion.worker);
    };

    size_t k = 0;
    ChunkStartDecision decision = starts.front();
    int64_t g = decision.start;
    while (g < totalSamples_) {
      platform::net::checkCancellation();
      // Capped at g so that the prefix cannot reach before the start of the recording. The first
      // chunk has nothing before it and gets none.
      int64_t prefix = k > 0 && decision.useWarmupPrefix ? std::min(g, warmup) : 0;
      if (trimming) {
        // A final chunk with little speech left is widened to the left, giving the model real
        // audio instead of padding. The extra is rounded down to whole frames, as is its limit g,
        // and it can only lengthen a prefix already chosen.
        const int64_t span0 = std::max(chunk - prefix, frameSamples);
        const int64_t remaining = std::min(totalSamples_, speechEnd) - g;
        if (g + span0 >= totalSamples_ && g >= 1 && remaining >= 1) {
          const int64_t extra = (chunk - remaining) / frameSamples * frameSamples;
          if (extra >= 1) prefix = std::max(prefix, std::min(extra, g / frameSamples * frameSamples));
        }
      }
      // The prefix takes its room from the chunk's own span, keeping the window at chunk samples.
      // At least one frame of new audio remains.
      const int64_t span = std::max(chunk - prefix, frameSamples);
      const int64_t nominalEnd = g + span;
      int64_t end = std::min(nominalEnd, totalSamples_);
      if (trimming && nominalEnd >= totalSamples_) end = std::min(end, speechEnd);
      // The chunk would start at or after the end of speech, so there is nothing left to decode.
      if (g >= end) break;
      // The chunk that reaches the end of speech ends the stream: its decoder flushes
      // the final frames (or the last word is lost) and nothing after it is decoded.
      const bool reachesEnd = nominalEnd >= totalSamples_ || (trimming && nominalEnd >= speechEnd);

      // A prefix replaces mel context; the two are not combined. With mel context readStart may
      // fall below zero, and readSamples leaves that part as zeros.
      const int64_t left = prefix >= 1 ? prefix : (k > 0 ? layout.melContextSamples : 0);
      const int64_t readStart = g - left;
      ChunkRequest request;
      request.samples = readSamples(readStart, end);
      request.contextSamples = prefix < 1 && k > 0 ? layout.melContextSamples : 0;
      // Window frame i is global frame readStart / 1280 + i; with mel context the
      // decoder starts one frame in, at the chunk's own first frame.
      request.chunkStart = readStart;
      request.isLastChunk = reachesEnd;
      // Marks the chunk's own first global frame, because the window now begins earlier, inside
      // audio that belongs to the previous chunk.
      if (prefix >= 1) request.emitFrame = g / frameSamples;

      if (freeWorkers.empty()) collectNextResult();
      const size_t w = freeWorkers.front();
      freeWorkers.pop_front();
      // Adds slot k before the task starts, so that its completion has a place to go.
      slots.emplace_back();
      // The worker is out of freeWorkers until its completion is collected, so no two tasks use
      // its decoder state at once.
      pool.start(k, w, [&worker = workers[w], request = std::move(request), language]() mutable {
        return worker.decodeAligned(std::move(request), language);
      });
      ++k;
      if (progressHandler && !reachesEnd) {
        progressHandler(std::clamp(static_cast<double>(nominalEnd) / static_cast<double>(totalSamples_), 0.0, 1.0));
      }
      if (reachesEnd) break;
      // Past the planned starts, chunks go on at the plain stride without a prefix.
      decision = k < starts.size() ? starts[k] : ChunkStartDecision{g + layout.strideSamples, false};
      g = decision.start;
      // Waits here when all workers are busy, so the next chunk's samples are not read into memory
      // until a worker can take them.
      if (freeWorkers.empty() && pool.inFlight() >= 1) collectNextResult();
    }
    while (pool.inFlight() > 0) {
      platform::net::checkCancellation();
      collectNextResult();
    }
  }

  std::vector<std::vector<ChunkToken>> lists;
  for (auto& slot : slots) {
    if (slot) lists.push_back(std::move(*slot));
  }
  std::vector<ChunkToken> merged;
  if (lists.size() == 1) {
    merged = enforceMonotonicTimestamps(std::move(lists.front()));
  } else if (lists.size() >= 2) {
    const AsrVocabulary& vocabulary = decoder.vocabulary();
    const auto safe = spliceSafeTokenIds(vocabulary);
    const auto caseIds = caseVariantCanonicalIds(vocabulary);
    merged = lists.front();
    // Folds from left to right: each list is merged into everything joined so far, so the lists
    // must be in recording order.
    for (size_t i = 1; i < lists.size(); ++i) merged = mergeChunks(merged, lists[i], safe, caseIds);
    // Timestamps are put in order first, then words repeated at a seam are collapsed.
    merged = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocabulary);
    // Repair looks for gaps between tokens, so it needs at least two. It decodes on this thread
    // with the first worker, idle now that the pool is gone.
    if (merged.size() >= 2 && config.seamGapRepair) {
      merged = repairSeamGaps(merged, workers.front(), modelSamples, config.seamGapRepairMinGapSeconds,
                              adaptiveSpeechRmsThreshold(), spliceSafeTokenIds(vocabulary), vocabulary, language);
    }
  }
  return buildResult(decoder, merged, startTime);
}

}  // namespace corvane
