#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/AudioStream.hpp"
#include "Corvane/Shared/UnboundedQueue.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

class AsrManager;
class VocabularyBoostingSession;

// The consumer end of a recognizer's updates. Reading ends (next() returns nothing) when
// the recognizer is cancelled or cleaned up, or hands its updates to a newer stream;
// dropping the stream tells the recognizer nobody reads it any more.
class SlidingWindowUpdateStream {
 public:
  explicit SlidingWindowUpdateStream(std::shared_ptr<UnboundedQueue<SlidingWindowTranscriptionUpdate>> queue)
      : queue_(std::move(queue)) {}
  ~SlidingWindowUpdateStream() { queue_->closeAndDiscard(); }
  SlidingWindowUpdateStream(const SlidingWindowUpdateStream&) = delete;
  SlidingWindowUpdateStream& operator=(const SlidingWindowUpdateStream&) = delete;

  // The next update, waiting for one; nothing once the stream has ended.
  std::optional<SlidingWindowTranscriptionUpdate> next() { return queue_->next(); }
  // The next update already made, without waiting.
  std::optional<SlidingWindowTranscriptionUpdate> tryNext() { return queue_->tryNext(); }

 private:
  std::shared_ptr<UnboundedQueue<SlidingWindowTranscriptionUpdate>> queue_;
};

// A live recognizer for one audio source over the batch Parakeet recognizer. Buffers
// handed to streamAudio() go through a queue to the recognizer's own thread, which cuts
// the growing stream into overlapping windows (SlidingWindowAsrConfig), decodes each with
// the batch model while carrying the decoder state, drops the tokens a window repeats,
// and publishes one update per window. The confirmed text only grows and runs one window
// behind; the volatile text is the latest window's. With vocabulary boosting, confident
// windows are rescored against the user's terms.
//
// One stream per recognizer: startStreaming() once, streamAudio() any number of times,
// then finish() (or cancel()). Every call is safe from any thread; reset() and cleanup()
// wait for a window being decoded.
class SlidingWindowAsrManager {
 public:
  explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::default_());
  // Cancels the stream and waits for the recognizer's thread.
  ~SlidingWindowAsrManager();
  SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
  SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

  // Downloads (when missing) and loads the v3 int8 Parakeet models, then loadModels(models).
  void loadModels(const std::optional<std::filesystem::path>& to, const AsrModels::ProgressHandler& progressHandler);
  // A batch recognizer over a loaded bundle (shared, not copied). A failing load leaves
  // the recognizer without models.
  void loadModels(const AsrModels& models);
  // Rescores confident windows against the vocabulary from now on; when the session
  // cannot be built, the previous one stays and the error is thrown.
  void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                   const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

  // Starts the recognizer's thread for `source`. Throws the configuration's
  // SlidingWindowAsrError::invalidConfiguration, ASRError::notInitialized without models,
  // and SlidingWindowAsrError::streamAlreadyExists once a stream was started: the queue
  // has one consumer and cannot be reopened.
  void startStreaming(AudioSource source = AudioSource::microphone);
  // Queues a buffer and returns at once; dropped once the stream was finished or cancelled.
  void streamAudio(std::shared_ptr<const platform::audio::AudioPCMBuffer> buffer);
  // A new update stream; an earlier one ends and receives nothing more.
  std::shared_ptr<SlidingWindowUpdateStream> transcriptionUpdates();

  // Ends the input, waits until every window is decoded and returns the final text: all
  // kept tokens, or with vocabulary boosting every window's text (rescored where it was
  // confirmed). Throws the recognizer thread's error if it had one, and reports audio
  // that was lost: when a window failed to decode it throws that window's
  // SlidingWindowAsrError::modelProcessingFailed, when a buffer could not be converted
  // audioBufferProcessingFailed. finalTranscript() still gives the text decoded then.
  std::string finish();
  // The final text of what has been decoded so far.
  std::string finalTranscript() const;
  // Clears transcripts, positions and tokens for a new utterance on the same stream; the
  // thread, the update stream and boosting stay. Throws ASRError::processingFailed when
  // a fresh decoder state cannot be made.
  void reset();
  // Ends the input, cancels the thread (without waiting) and ends the update stream.
  void cancel();
  // Cancels and releases the models.
  void cleanup();

  std::string volatileTranscript() const;
  std::string confirmedTranscript() const;
  AudioSource source() const;
  const SlidingWindowAsrConfig& config() const { return config_; }
  // Windows decoded and windows whose decoding failed since the stream started.
  int processedChunks() const;
  int failedWindowCount() const;

  // Adds trunc(windowStartSample / 1280) to every frame.
  static std::vector<int> applyGlobalFrameOffset(std::vector<int> frames, int64_t windowStartSample);

 private:
  struct WindowText;
  void runRecognition();
  void appendSamplesAndProcess(std::span<const float> samples);
  void flushRemaining();
  void trimBuffer();
  void processWindow(std::span<const float> window, int64_t windowStartSample, bool isLastChunk);
  void updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm);
  void attemptErrorRecovery(const SlidingWindowAsrError& error);
  void resetDecoderForRecovery();
  void publish(SlidingWindowTranscriptionUpdate update);
  std::string finalTextLocked() const;
  int64_t receivedSamplesLocked() const { return bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size()); }
  void joinRecognizer();

  const AppLogger logger_{"SlidingWindowASR"};
  const AudioConverter audioConverter_;
  const SlidingWindowAsrConfig config_;
  // The window geometry in samples.
  const int64_t chunkSamples_;
  const int64_t leftSamples_;
  const int64_t rightSamples_;

  // Serialises the recognizer's steps: windows, start, reset, finish's text, loading.
  mutable std::mutex stepMutex_;
  std::unique_ptr<AsrManager> asrManager_;
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
  std::optional<TdtDecoderState> decoderState_;
  std::vector<int> accumulatedTokens_;
  // The global encoder frame of each kept token, -1 where none is known.
  std::vector<int> accumulatedTokenTimestamps_;
  // Each decoded window's share of the kept tokens and its rescored text.
  std::vector<WindowText> windowTexts_;
  std::vector<float> sampleBuffer_;
  int64_t bufferStartIndex_ = 0;
  int64_t nextWindowCenterStart_ = 0;
  int processedChunks_ = 0;
  int failedWindowCount_ = 0;
  std::optional<SlidingWindowAsrError> lastWindowError_;
  int droppedBufferCount_ = 0;
  std::optional<SlidingWindowAsrError> lastBufferError_;
  bool started_ = false;

  // What clients read while a window decodes.
  mutable std::mutex viewMutex_;
  std::string volatileTranscript_;
  std::string confirmedTranscript_;
  AudioSource audioSource_ = AudioSource::microphone;

  std::mutex updatesMutex_;
  std::shared_ptr<UnboundedQueue<SlidingWindowTranscriptionUpdate>> updateContinuation_;

  UnboundedQueue<std::shared_ptr<const platform::audio::AudioPCMBuffer>> input_;
  const platform::net::CancellationToken cancellation_;
  std::mutex joinMutex_;
  std::thread recognizer_;
  std::exception_ptr recognizerError_;
};

}  // namespace corvane
