/*
 * Turns a recording into speech segments in two stages. The audio is cut into overlapping pieces,
 * and each piece runs through the preprocessor and the scorer to give one silence probability per
 * frame. The stitched probabilities then pass through a voting state machine that opens, extends
 * and closes segments. The machine's state is local to a call, while the models are shared under a
 * mutex. Frame indices count from the start of the recording and become milliseconds only when a
 * segment is stored.
 */
#include "Corvane/VAD/FsmnVadManager.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr float waveformScale = 32768.0f;
// Must stay in ascending order, since the search takes the first size that fits.
constexpr std::array<int64_t, 4> scorerFrameBuckets{512, 1024, 2048, 3072};
constexpr float speechSilenceProbability = 0.2f;
constexpr int voteWindow = 20;
constexpr int startVotes = 14;  // more than this turns silence into speech
constexpr int stayVotes = 15;   // more than this keeps speech
constexpr int64_t startBackdating = 35;
constexpr int64_t endRun = 80;
constexpr int64_t endBackdating = 70;
constexpr int64_t maxSegmentFrames = 6000;
constexpr int64_t frameMs = 10;

}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const ProgressHandler& progressHandler) {
  return std::make_unique<FsmnVadManager>(FsmnVadModels::load(FsmnVadModels::download(false, progressHandler)));
}

// Conversion happens before the mutex is taken. The overload called here locks it, so locking here
// as well would deadlock.
std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) {
  return detect(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  return decide(silenceProbabilities(audio));
}

// Joins the pieces into one probability per frame; empty audio gives an empty list. If the first
// piece yields 3050 frames, the next starts at frame 3048, sample 487,680, and its first two
// frames are skipped because 3048 and 3049 are already stored.
std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
  std::vector<float> silence;
  const auto n = static_cast<int64_t>(audio.size());
  for (int64_t start = 0; start < n;) {
    const int64_t end = std::min(n, start + pieceSamples);
    const std::vector<float> frames =
        chunkSilence(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    // Later pieces start two frames before the frames collected so far end.
    const std::size_t skip = start == 0 ? 0 : overlapFrames;
    // A piece that adds no new frame would leave `start` where it is, so the loop must end here.
    if (frames.size() <= skip) break;
    silence.insert(silence.end(), frames.begin() + static_cast<std::ptrdiff_t>(skip), frames.end());
    if (start + pieceSamples >= n) break;
    start = (static_cast<int64_t>(silence.size()) - overlapFrames) * frameSamples;
  }
  return silence;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> piece) const {
  const auto k = static_cast<int64_t>(piece.size());
  auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, k}, MLMultiArrayDataType::float32);
  // Samples in the range -1 to 1 become 16-bit sized values, the scale the preprocessor's contract
  // names.
  std::transform(piece.begin(), piece.end(), waveform->data<float>(), [](float x) { return x * waveformScale; });
  const MLDictionaryFeatureProvider features =
      models_.preprocessor->prediction(MLDictionaryFeatureProvider{{"waveform", waveform}});
  const auto frames = features.multiArray("features");
  if (!frames) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
  const auto& shape = frames->shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[2] != featureSize)
    throw ASRError::processingFailed("FSMN-VAD preprocessor produced `features` of shape " +
                                     StringUtils::shapeDescription(shape) + ", not [1, T, 400]");
  const int64_t t = shape[1];
  if (t == 0) return {};
  // Takes the smallest scorer length that holds the frames: 600 frames use 1024, and 3050 use
  // 3072.
  const auto bucket = std::find_if(scorerFrameBuckets.begin(), scorerFrameBuckets.end(),
                                   [t](int64_t frameCount) { return frameCount >= t; });
  if (bucket == scorerFrameBuckets.end())
    throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(t) +
                                     " frames, more than the scorer's 3072");

  // The features land in the front of the zero-padded scorer input, copied in their
  // own data type and layout.
  auto feats =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{1, *bucket, featureSize}, MLMultiArrayDataType::float32);
  const std::vector<int64_t> frontShape{1, t, featureSize};
  // This array is a view over the memory of `feats`, so the copy writes straight into the scorer's
  // input. With dense strides and a batch of one, 600 frames fill the first 240,000 of 409,600
  // floats and the rest stays padding.
  MLMultiArray(feats->dataPointer(), frontShape, MLMultiArrayDataType::float32, MLMultiArray::denseStrides(frontShape))
      .copyFrom(*frames);

  const MLDictionaryFeatureProvider scored = models_.scorer->prediction(MLDictionaryFeatureProvider{{"feats", feats}});
  const auto scores = scored.multiArray("scores");
  if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
  const auto& scoreShape = scores->shape();
  // The scorer may return rows for the padding too, so more than `t` rows are accepted and the
  // extra ones are ignored.
  if (scoreShape.size() != 3 || scoreShape[0] != 1 || scoreShape[1] < t || scoreShape[2] < 1)
    throw ASRError::processingFailed("FSMN-VAD scorer produced `scores` of shape " +
                                     StringUtils::shapeDescription(scoreShape) + " for " + std::to_string(t) +
                                     " frames");
  std::vector<float> silence(static_cast<std::size_t>(t));
  for (int64_t i = 0; i < t; ++i) silence[static_cast<std::size_t>(i)] = static_cast<float>(scores->value({0, i, 0}));
  return silence;
}

// The votes start at zero, so speech needs at least 15 frames to open. If speech begins at frame
// 100, the sum reaches 15 at frame 114 and the segment starts at 114 - 35 = 79, or 790 ms.
std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
  std::vector<FsmnVadSegment> segments;
  std::array<int, voteWindow> votes{};
  std::size_t oldest = 0;
  int voteSum = 0;
  bool speechWindow = false;
  bool inSpeech = false;
  int64_t segmentStart = 0;
  int64_t nonSpeechRun = 0;
  // A new segment never starts before the previous one ended, also right after a cut
  // at the maximum length, when the votes still call for speech.
  int64_t previousEnd = 0;
  const auto close = [&](int64_t endFrame) {
    segments.push_back({segmentStart * frameMs, endFrame * frameMs});
    previousEnd = endFrame;
    inSpeech = false;
  };

  const auto n = static_cast<int64_t>(silence.size());
  for (int64_t i = 0; i < n; ++i) {
    const int vote = silence[static_cast<std::size_t>(i)] <= speechSilenceProbability ? 1 : 0;
    // `votes` is a ring buffer: the vote leaving the window is subtracted before its slot is
    // overwritten, which keeps the sum exact without adding up 20 values.
    voteSum += vote - votes[oldest];
    votes[oldest] = vote;
    oldest = (oldest + 1) % voteWindow;
    // A sum of 15 opens speech but does not keep it. Losing the window does not end a segment by
    // itself; that takes 80 such frames in a row.
    speechWindow = speechWindow ? voteSum > stayVotes : voteSum > startVotes;

    if (speechWindow) {
      if (!inSpeech) {
        segmentStart = std::max(i - startBackdating, previousEnd);
        inSpeech = true;
      }
      nonSpeechRun = 0;
    } else if (inSpeech && ++nonSpeechRun >= endRun) {
      // After steady speech up to frame 199, the sum falls to 15 at frame 204, the run reaches 80
      // at frame 283, and the segment ends at 213, or 2130 ms.
      close(i - endBackdating);
      continue;
    }
    // A segment from frame 79 is cut at 6079. The votes are kept, so continuing speech reopens at
    // frame 6080 with its start held at 6079, and the two segments touch without overlapping.
    if (inSpeech && i - segmentStart >= maxSegmentFrames) {
      close(i);
      speechWindow = false;
    }
  }
  // Speech still open at the end of the audio runs to the last frame, without back-dating.
  if (inSpeech) close(n);
  return segments;
}

}  // namespace corvane
