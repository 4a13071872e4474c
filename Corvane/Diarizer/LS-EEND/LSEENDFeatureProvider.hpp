#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Corvane/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDState.hpp"
#include "Corvane/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "Corvane/Shared/AudioConverter.hpp"

namespace corvane {

class AudioMelSpectrogram;

// Turns a stream of samples into the successive inputs of an LS-EEND model: audio
// at the model's rate, log10 mel frames of whole audio chunks, each frame normalized
// by the running mean of all frames so far, overlapping model chunks with their
// context, and the validity mask of each chunk's output frames. It owns the one
// reusable model input and with it the recurrent state, so a snapshot of it is a
// snapshot of the model's memory. Every operation holds its lock.
class LSEENDFeatureProvider {
 public:
  struct Snapshot {
    LSEENDState state;  // a deep copy
    StreamingChunkQueue melQueue;
    StreamingChunkQueue audioQueue;
    std::vector<float> cmnMean;
    std::int64_t cmnCount = 0;
    std::int64_t decoderMaskEnd = 0;
  };

  // With a snapshot, continues from it (its state arrays become the live state).
  explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot = std::nullopt);
  ~LSEENDFeatureProvider();

  // Samples at `sampleRate` (the model's rate when absent); with `eagerPreprocessing`
  // every complete audio chunk becomes mel frames at once.
  void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
  // The whole file as mono at the model's rate, read before the lock is taken;
  // returns the samples appended.
  std::int64_t enqueueAudioFile(const std::filesystem::path& url);
  // Appends the silence that pushes the last real samples through the mel window,
  // the model's context and its output delay, rounded up to whole audio chunks.
  void drainRightContextWithSilence(bool flush);
  // Loads the next model chunk into the shared input and returns it, or null. The
  // caller runs the prediction before any other call touches the input.
  LSEENDInput* emitNextChunk();
  // Model chunks ready without further audio processing.
  std::int64_t readyChunks() const;

  Snapshot takeSnapshot() const;
  // Restores the snapshot's queues, statistics and mask position, and its state
  // unless `keepingState`. A snapshot serves one rollback.
  void rollback(Snapshot snapshot, bool keepingState);
  void reset();

  std::int64_t flushSampleCount() const { return flushSampleCount_; }
  std::int64_t audioUnreadFloats() const;
  std::int64_t melUnreadFloats() const;
  // The input's state, for callers that inspect it.
  LSEENDState state() const;

 private:
  void processAudioQueue();

  const std::int64_t chunkFrames_;
  const std::int64_t nMels_;
  const std::vector<float> decoderMask_;
  const std::int64_t flushSampleCount_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  const AudioConverter converter_;
  LSEENDInput input_;
  StreamingChunkQueue melQueue_;
  StreamingChunkQueue audioQueue_;
  std::vector<float> cmnMean_;
  std::int64_t cmnCount_ = 0;
  std::int64_t decoderMaskEnd_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace corvane
