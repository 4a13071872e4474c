/*
 * Converts queued samples into model inputs in two stages: processAudioQueue turns whole audio
 * chunks into normalized mel frames, and emitNextChunk takes overlapping mel chunks and loads them
 * with their mask into input_. The queues, running mean, mask position and recurrent state
 * together describe one point in the stream, so snapshots, rollback and reset treat them as a
 * unit. Public methods take the lock and the private step relies on it being held.
 */
#include "Corvane/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include <algorithm>
#include <utility>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"

namespace corvane {

namespace {

constexpr float log10Scale = 0.43429446f;  // log10(e): natural-log mel values to base 10

// convDelay zeros followed by one chunk of ones. A window of chunkSize slides along it and then
// rests on the ones: delay 9 and chunk 5 give 14 entries.
std::vector<float> decoderMaskFor(const LSEENDMetadata& m) {
  std::vector<float> mask(static_cast<std::size_t>(m.convDelay), 0.0f);
  mask.insert(mask.end(), static_cast<std::size_t>(m.chunkSize), 1.0f);
  return mask;
}

// The leading value is the same stretch of stream as in melQueueFor, in samples instead of mel
// frames: 5 × 10 × 80 = 4000 samples here against 5 × 10 = 50 frames there.
StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
  const std::int64_t half = m.nFFT() / 2;
  return {m.chunkSize * m.subsampling * m.hopLength, half, half - m.hopLength, 1};
}

StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
  return {m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels};
}

}  // namespace

// The flush length adds the mel context, the output delay in mel frames and half an FFT window.
// With hop 80, context 15, delay 9, subsampling 10 and FFT size 256 it is 80 × (15 + 90) + 128 =
// 8528 samples.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot)
    : chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels),
      decoderMask_(decoderMaskFor(metadata)),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(
          static_cast<int>(metadata.sampleRate), static_cast<int>(metadata.nMels), static_cast<int>(metadata.nFFT()),
          static_cast<int>(metadata.hopLength), static_cast<int>(metadata.winLength), 0.0f, 1, 1e-10f,
          AudioMelSpectrogram::LogFloorMode::clamped, true)),
      converter_(static_cast<double>(metadata.sampleRate)),
      input_(metadata, snapshot ? std::optional<LSEENDState>(snapshot->state) : std::nullopt),
      melQueue_(snapshot ? snapshot->melQueue : melQueueFor(metadata)),
      audioQueue_(snapshot ? snapshot->audioQueue : audioQueueFor(metadata)),
      cmnMean_(snapshot ? snapshot->cmnMean : std::vector<float>(static_cast<std::size_t>(metadata.nMels), 0.0f)),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0) {}

LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
  std::lock_guard lock(mutex_);
  if (!sampleRate) {
    audioQueue_.append(samples);
  } else if (!samples.empty()) {
    const std::vector<float> converted =
        converter_.resample(std::vector<float>(samples.begin(), samples.end()), *sampleRate);
    audioQueue_.append(converted);
  }
  // Runs for empty input as well, so audio queued earlier without eager processing is picked up
  // here.
  if (eagerPreprocessing) processAudioQueue();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& url) {
  const std::vector<float> samples = converter_.resampleAudioFile(url);
  std::lock_guard lock(mutex_);
  audioQueue_.append(samples);
  processAudioQueue();
  return static_cast<std::int64_t>(samples.size());
}

// The caller must hold mutex_, which is not recursive. Samples short of a whole chunk stay queued
// for a later call.
void LSEENDFeatureProvider::processAudioQueue() {
  const std::span<const float> audio = audioQueue_.popAllChunks();
  if (audio.empty()) return;
  auto frames = melSpectrogram_->computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::prePadded);
  const auto mels = static_cast<std::size_t>(nMels_);
  const auto count = static_cast<std::size_t>(frames.melLength);
  std::vector<float>& values = frames.mel;
  // The buffer is cut to the reported frame count, so the append below passes on exactly count
  // frames.
  values.resize(count * mels);
  for (std::size_t f = 0; f < count; ++f) {
    float* frame = values.data() + f * mels;
    // The mean of every frame since the start, this one included.
    ++cmnCount_;
    const float weight = 1.0f / static_cast<float>(cmnCount_);
    // The mean is kept in base 10, so scaling comes first, and it is updated before it is
    // subtracted. Values 2 and then 4 give means 2 and 3 and outputs 0 and 1; the first frame
    // after a reset therefore becomes all zeros.
    for (std::size_t m = 0; m < mels; ++m) {
      frame[m] *= log10Scale;
      cmnMean_[m] += weight * (frame[m] - cmnMean_[m]);
      frame[m] -= cmnMean_[m];
    }
  }
  melQueue_.append(values);
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
  std::lock_guard lock(mutex_);
  std::vector<float> silence(static_cast<std::size_t>(flushSampleCount_), 0.0f);
  audioQueue_.append(silence);
  const std::int64_t chunk = audioQueue_.chunkFloats();
  // Context samples do not count toward a chunk. With chunk 4000, context 128 and 5128 unread,
  // rest is 5000 % 4000 = 1000 and 3000 zeros are added. The second modulo adds none when rest is
  // 0, and the max keeps a queue shorter than its context from giving a negative rest.
  const std::int64_t rest = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats()) % chunk;
  silence.assign(static_cast<std::size_t>((chunk - rest) % chunk), 0.0f);
  audioQueue_.append(silence);
  if (flush) processAudioQueue();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
  std::lock_guard lock(mutex_);
  processAudioQueue();
  const std::span<const float> chunk = melQueue_.popNextChunk();
  if (chunk.empty()) return nullptr;
  const auto maskLength = static_cast<std::int64_t>(decoderMask_.size());
  // With delay 9 and chunk 5, end goes 5, 10, 14 and then stays at 14. The windows hold 5, 4 and 0
  // zeros, matching the warm-up counts min(5, 14 - end) passed below.
  const std::int64_t end = std::min(maskLength, decoderMaskEnd_ + chunkFrames_);
  decoderMaskEnd_ = end;
  const std::span<const float> window(decoderMask_.data() + (end - chunkFrames_),
                                      static_cast<std::size_t>(chunkFrames_));
  input_.loadInputs(chunk, window, std::min(chunkFrames_, maskLength - end));
  return &input_;
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
  std::lock_guard lock(mutex_);
  return melQueue_.readyChunks();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
  std::lock_guard lock(mutex_);
  // The state needs an explicit copy() because later predictions may write into its arrays; the
  // other members are copied by value.
  return {input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
  std::lock_guard lock(mutex_);
  // Goes through setState so that the input also redirects its output arrays to the restored
  // state.
  if (!keepingState) input_.setState(std::move(snapshot.state));
  melQueue_ = std::move(snapshot.melQueue);
  audioQueue_ = std::move(snapshot.audioQueue);
  cmnMean_ = std::move(snapshot.cmnMean);
  cmnCount_ = snapshot.cmnCount;
  decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
  std::lock_guard lock(mutex_);
  std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
  cmnCount_ = 0;
  decoderMaskEnd_ = 0;
  melQueue_.reset();
  audioQueue_.reset();
  input_.resetState();
}

std::int64_t LSEENDFeatureProvider::audioUnreadFloats() const {
  std::lock_guard lock(mutex_);
  return audioQueue_.unreadFloats();
}

std::int64_t LSEENDFeatureProvider::melUnreadFloats() const {
  std::lock_guard lock(mutex_);
  return melQueue_.unreadFloats();
}

LSEENDState LSEENDFeatureProvider::state() const {
  std::lock_guard lock(mutex_);
  // Returned without copy(), unlike takeSnapshot, so it is no frozen record once predictions
  // continue.
  return input_.state();
}

}  // namespace corvane
