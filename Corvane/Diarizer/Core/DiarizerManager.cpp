/*
 * Turns a recording into labelled speaker segments: the chunk geometry is checked first, then each
 * chunk passes through segmentation, embedding extraction and speaker assignment before its frame
 * activity becomes timed runs. Results for a local speaker are tied together by index alone, so
 * masks, embeddings, ids and activities must keep the same order. The speaker database is the
 * state carried from chunk to chunk, and it lets separate chunks share a global id. Models must be
 * set by initialize before any embedding or diarization call.
 */
#include "Corvane/Diarizer/Core/DiarizerManager.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Frames where two or more local speakers are active belong to no speaker's mask.
std::vector<std::vector<float>> overlapFreeMasks(const SegmentationProcessor::Segments& segments) {
  // Only the first entry of the segmentation result is read, here and in the later steps; its rows
  // are frames and its columns are local speakers.
  const auto& frames = segments.front();
  std::vector<std::vector<float>> masks(SegmentationProcessor::speakerCount, std::vector<float>(frames.size(), 0.0f));
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::vector<float>& frame = frames[f];
    // A frame of {1, 1, 0} sums to 2 and stays zero in every mask, while {1, 0, 0} is copied. The
    // masks start at zero, so skipping the frame is enough to silence it.
    if (platform::dsp::sum(frame.data(), frame.size()) >= 2.0f) continue;
    for (std::size_t s = 0; s < masks.size() && s < frame.size(); ++s) masks[s][f] = frame[s];
  }
  return masks;
}

}  // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      config_(config) {}

// Null until initialize and again after cleanup. The returned pointer shares ownership, so a
// caller holding it keeps the model alive after cleanup.
std::shared_ptr<platform::ml::MLModel> DiarizerManager::segmentationModel() const {
  return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
  logger_.info("Initializing diarization system");
  // The extractor is built before the models are moved into models_, because the move may empty
  // the embedding model it reads. If construction throws, the earlier extractor and models stay in
  // place.
  embeddingExtractor = std::make_unique<EmbeddingExtractor>(models.embeddingModel);
  logger_.info("EmbeddingExtractor initialized with embedding model");
  models_ = std::move(models);
}

void DiarizerManager::cleanup() {
  models_.reset();
  logger_.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(const std::vector<float>& embedding) const {
  return audioValidation_.validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
  return audioValidation_.validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
  speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// Skips segmentation and hands the extractor one mask of all ones, so every frame of the clip
// counts as the same speaker. The segmentation model is consulted only for its declared frame
// count, which sets the length of that mask.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) const {
  // Both are tested because cleanup drops the models but leaves the extractor in place.
  if (!embeddingExtractor || !models_) throw DiarizerError::notInitialized();
  // The embedding model sees one 10-second window; a longer clip would be cut silently.
  if (static_cast<int64_t>(samples.size()) > EmbeddingExtractor::waveformSamples) {
    throw DiarizerError::processingFailed(
        "Clip of " + std::to_string(samples.size()) + " samples is longer than the embedding window of " +
        std::to_string(EmbeddingExtractor::waveformSamples) + " samples (10 s at 16 kHz)");
  }
  const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
  const auto segments = outputs.find("segments");
  // The order of the tests matters: the constraint must exist and have at least two dimensions
  // before shape[1], the frame count, can be read.
  if (segments == outputs.end() || !segments->second.multiArrayConstraint ||
      segments->second.multiArrayConstraint->shape.size() < 2 || segments->second.multiArrayConstraint->shape[1] <= 0) {
    throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
  }
  const int64_t frames = segments->second.multiArrayConstraint->shape[1];
  // The activity minimum is fixed at 10 frames here, whereas the chunked path passes
  // minActiveFramesCount from the configuration.
  const auto embeddings =
      embeddingExtractor->getEmbeddings(samples, {std::vector<float>(static_cast<std::size_t>(frames), 1.0f)}, 10.0f);
  if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
  return embeddings.front();
}

// Converts the configured seconds to samples. A 10 s chunk with 2 s of overlap gives a chunkSize
// of 160000 and a step of 128000, so neighbouring chunks share 32000 samples.
DiarizerManager::Geometry DiarizerManager::chunkGeometry(int sampleRate) const {
  // Refused here rather than in the configuration, which stores whatever it is given:
  // these geometries would loop forever, skip audio or feed the models the wrong rate.
  if (sampleRate != modelSampleRate) {
    throw DiarizerError::processingFailed("Sample rate " + std::to_string(sampleRate) +
                                          " Hz is not supported: the diarizer's models take 16000 Hz audio");
  }
  // Rounding comes before the range checks, so 9.6 s is accepted as 10 s while 10.5 s becomes 11
  // and is refused. The messages still quote the value as configured.
  const double chunkSeconds = std::round(static_cast<double>(config_.chunkDuration));
  const double overlapSeconds = std::round(static_cast<double>(config_.chunkOverlap));
  const double modelSeconds = static_cast<double>(segmentationInputSamples) / modelSampleRate;
  // The condition is written as a negated range so that NaN, which fails both comparisons, is
  // refused too.
  if (!(chunkSeconds >= 1 && chunkSeconds <= modelSeconds)) {
    throw DiarizerError::processingFailed("Chunk duration " + StringUtils::shortestDecimal(config_.chunkDuration) +
                                          " s is not supported: chunks of 1 to 10 whole seconds fit the "
                                          "segmentation model's 10-second input");
  }
  // An overlap below the chunk length keeps the step at one second or more, which the chunk loop
  // needs in order to advance.
  if (!(overlapSeconds >= 0 && overlapSeconds < chunkSeconds)) {
    throw DiarizerError::processingFailed("Chunk overlap " + StringUtils::shortestDecimal(config_.chunkOverlap) +
                                          " s is not supported: the overlap must be whole seconds from 0 up to "
                                          "less than the chunk duration");
  }
  const auto chunkSize = static_cast<int64_t>(chunkSeconds) * sampleRate;
  return {chunkSize, chunkSize - static_cast<int64_t>(overlapSeconds) * sampleRate};
}

namespace {

// Samples the caller holds, read in place.
class SpanSampleSource final : public AudioSampleSource {
 public:
  // Holds a view and owns nothing, so the caller's samples must outlive this object.
  explicit SpanSampleSource(std::span<const float> samples) : samples_(samples) {}
  int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
  void copySamples(float* destination, int64_t offset, int64_t count) const override {
    offset = std::max<int64_t>(offset, 0);
    if (count < 1 || offset >= sampleCount()) return;
    // A request running past the end is cut short: with 160000 samples, offset 150000 and count
    // 20000, only 10000 are written and the rest of the destination is left untouched.
    count = std::min(count, sampleCount() - offset);
    std::copy_n(samples_.begin() + offset, count, destination);
  }

 private:
  std::span<const float> samples_;
};

}  // namespace

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime, const ProgressHandler& progressHandler) {
  return performCompleteDiarization(SpanSampleSource(samples), sampleRate, atTime, progressHandler);
}

DiarizationResult DiarizerManager::performCompleteDiarization(const AudioSampleSource& source, int sampleRate,
                                                              double atTime, const ProgressHandler& progressHandler) {
  if (!models_) throw DiarizerError::notInitialized();
  const Geometry geometry = chunkGeometry(sampleRate);
  // A copy for the whole call, so a progress handler that calls cleanup or initialize does not
  // take the segmentation model away from the running loop.
  const DiarizerModels models = *models_;
  const int64_t count = source.sampleCount();

  // Two buffers are allocated once and reused for each chunk: window takes the samples from the
  // source, chunkBuffer the padded input for the models.
  std::vector<float> window(static_cast<std::size_t>(geometry.chunkSize), 0.0f);
  std::vector<float> chunkBuffer(static_cast<std::size_t>(geometry.chunkSize), 0.0f);
  std::vector<TimedSpeakerSegment> segments;
  ChunkTimings total;
  // A 25 s recording in 10 s chunks without overlap starts at samples 0, 160000 and 320000, the
  // last chunk being 80000 long. An empty recording skips the loop and yields no segments.
  for (int64_t start = 0; start < count; start += geometry.step) {
    const auto length = std::min(geometry.chunkSize, count - start);
    const double chunkOffset = atTime + static_cast<double>(start) / sampleRate;
    source.copySamples(window.data(), start, length);
    // The span covers only the samples just copied. After a short read, the rest of window still
    // holds the previous chunk's audio.
    ChunkResult chunk =
        processChunkWithSpeakerTracking(std::span<const float>(window.data(), static_cast<std::size_t>(length)),
                                        chunkOffset, models, geometry.chunkSize, chunkBuffer);
    // Segments are appended in chunk order and are neither merged nor sorted across chunks, so
    // speech crossing a chunk boundary comes out as separate segments.
    segments.insert(segments.end(), std::make_move_iterator(chunk.segments.begin()),
                    std::make_move_iterator(chunk.segments.end()));
    total.segmentation += chunk.timings.segmentation;
    total.embedding += chunk.timings.embedding;
    total.clustering += chunk.timings.clustering;
    if (progressHandler) {
      // The cap at count keeps the fraction from passing 1: the 25 s example reports 0.4, 0.8 and
      // 1.0. The call after the loop then reports 1.0 once more, and is the only report for an
      // empty recording.
      progressHandler(static_cast<double>(std::min(start + geometry.step, count)) / static_cast<double>(count));
    }
  }
  if (progressHandler) progressHandler(1.0);

  // Nothing is post-processed; the figure stays for the timings record.
  const auto postProcessingStart = Clock::now();
  const double postProcessing = secondsSince(postProcessingStart);

  DiarizationResult result{std::move(segments), std::nullopt, std::nullopt, std::nullopt};
  // The speaker database and the timings are filled only in debug mode; otherwise both stay empty
  // in the result.
  if (config_.debugMode) {
    std::map<std::string, std::vector<float>> database;
    for (const auto& [id, speaker] : speakerManager.getAllSpeakers()) database[id] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models.compilationDuration, 0, total.segmentation, total.embedding,
                                     total.clustering, postProcessing);
  }
  return result;
}

// Runs one chunk through the three timed stages and labels its runs with global speaker ids.
// chunkOffset already includes the caller's time shift, so the segment times need no later
// correction.
DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              double chunkOffset,
                                                                              const DiarizerModels& models,
                                                                              int64_t chunkSize,
                                                                              std::vector<float>& chunkBuffer) {
  ChunkTimings timings;
  const auto segmentationStart = Clock::now();
  if (static_cast<int64_t>(chunkBuffer.size()) != chunkSize) chunkBuffer.assign(static_cast<std::size_t>(chunkSize), 0);
  // A short last chunk is padded with silence.
  const std::size_t copied = std::min(chunk.size(), chunkBuffer.size());
  platform::dsp::copy(chunk.data(), chunkBuffer.data(), copied);
  // Clearing also removes what the previous chunk left in the reused buffer, which would otherwise
  // be heard as part of this one.
  platform::dsp::clear(chunkBuffer.data() + copied, chunkBuffer.size() - copied);
  const std::span<const float> audio(chunkBuffer);

  const SegmentationProcessor::Segments segments =
      segmentationProcessor.getSegments(audio, *models.segmentationModel, segmentationInputSamples).segments;
  timings.segmentation = secondsSince(segmentationStart);

  const auto embeddingStart = Clock::now();
  // embeddingExtractor is a public member that can be reset from outside, so it is tested even
  // though the models are present.
  if (!embeddingExtractor) throw DiarizerError::notInitialized();
  // The masks leave out overlapped frames so that an embedding reflects its speaker talking alone;
  // the activities computed below still count those frames.
  const auto embeddings =
      embeddingExtractor->getEmbeddings(audio, overlapFreeMasks(segments), config_.minActiveFramesCount);
  timings.embedding = secondsSince(embeddingStart);

  const auto clusteringStart = Clock::now();
  const std::vector<float> activities = calculateSpeakerActivities(segments);
  // One entry per local speaker, pushed even when no speaker was assigned. The empty id keeps the
  // indices aligned and tells createTimedSegments to drop that speaker's runs.
  std::vector<std::string> speakerIds;
  for (std::size_t s = 0; s < activities.size(); ++s) {
    std::string id;
    if (activities[s] > config_.minActiveFramesCount && s < embeddings.size() && validateEmbedding(embeddings[s])) {
      // Activity is a sum over frames, so an activity of 200 becomes 200 × 0.016875 = 3.375 s of
      // speech.
      const auto speechDuration = static_cast<float>(activities[s] * SlidingWindow::frameStep);
      if (auto speaker = speakerManager.assignSpeaker(embeddings[s], speechDuration)) id = speaker->id();
    }
    speakerIds.push_back(std::move(id));
  }
  timings.clustering = secondsSince(clusteringStart);

  return {createTimedSegments(segments, SlidingWindow{chunkOffset}, embeddings, speakerIds, activities), timings};
}

// Sums each speaker's frame values over the chunk; for values of 0 and 1 this is the number of
// active frames.
std::vector<float> DiarizerManager::calculateSpeakerActivities(const SegmentationProcessor::Segments& segments) {
  std::vector<float> activities(SegmentationProcessor::speakerCount, 0.0f);
  for (const std::vector<float>& frame : segments.front()) {
    for (std::size_t s = 0; s < activities.size() && s < frame.size(); ++s) activities[s] += frame[s];
  }
  return activities;
}

// Scans each local speaker's frames for unbroken active runs, turns the long enough ones into
// segments, then orders them by time. Different speakers may yield overlapping segments, since
// each is scanned independently.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const SegmentationProcessor::Segments& segments,
                                                                      const SlidingWindow& window,
                                                                      const std::vector<std::vector<float>>& embeddings,
                                                                      const std::vector<std::string>& speakerIds,
                                                                      const std::vector<float>& activities) const {
  std::vector<TimedSpeakerSegment> timed;
  const auto& frames = segments.front();
  if (frames.empty()) return timed;
  const std::size_t frameCount = frames.size(), speakers = frames.front().size();
  const double chunkEnd = window.start + window.step * static_cast<double>(frameCount);

  for (std::size_t s = 0; s < speakers && s < activities.size(); ++s) {
    if (activities[s] < config_.minActiveFramesCount) continue;
    const auto isActive = [&](std::size_t f) {
      const std::vector<float>& frame = frames[f];
      bool othersLoud = false;
      for (std::size_t k = 0; k < frame.size(); ++k) othersLoud = othersLoud || (k != s && frame[k] > 0.3f);
      // The bar drops when another speaker is above 0.3, so a quieter voice under overlap still
      // counts: in {0.2, 0.8, 0} the first speaker is active, in {0.2, 0.1, 0} it is not.
      return frame[s] > (othersLoud ? 0.15f : 0.3f);
    };
    // The run covers frames first up to but not including end. In a chunk starting at 10 s, frames
    // 40 to 100 give 10.675 s to 11.6875 s, a length of 1.0125 s that passes a minimum of 1.0. A
    // run holds at least one frame, so the division for coverage is never by zero.
    const auto closeRun = [&](std::size_t first, std::size_t end) {
      if (s >= speakerIds.size() || speakerIds[s].empty() || s >= embeddings.size()) return;
      const auto start = static_cast<float>(window.start + window.step * static_cast<double>(first));
      const auto stop =
          static_cast<float>(end == frameCount ? chunkEnd : window.start + window.step * static_cast<double>(end));
      if (!(stop - start >= config_.minSpeechDuration)) return;
      const std::vector<float>& embedding = embeddings[s];
      const float norm = std::sqrt(platform::dsp::sumOfSquares(embedding.data(), embedding.size()));
      // The speaker's activity over the whole chunk against this run's length: 1 for a
      // speaker's only run in the chunk, above 1 for each run of a speaker with several.
      const float coverage = activities[s] / static_cast<float>(end - first);
      // The last value scales coverage by the embedding's norm, capped at 1 from a norm of 10
      // upwards. An activity of 120 over a 60-frame run gives 2, and a norm of 5 halves that to 1.
      timed.emplace_back(speakerIds[s], embedding, start, stop, coverage * std::min(norm / 10.0f, 1.0f));
    };
    std::optional<std::size_t> runStart;
    for (std::size_t f = 0; f < frameCount; ++f) {
      const bool active = isActive(f);
      if (active && !runStart) runStart = f;
      if (!active && runStart) {
        closeRun(*runStart, f);
        runStart.reset();
      }
    }
    // A run still open after the last frame has no inactive frame to end it, so it is closed at
    // the chunk's end; without this, speech lasting to the end would be lost.
    if (runStart) closeRun(*runStart, frameCount);
  }
  // The loop above emits runs speaker by speaker, hence the sort. Being stable, it keeps the lower
  // local speaker first when two segments start together.
  std::stable_sort(timed.begin(), timed.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
  return timed;
}

}  // namespace corvane
