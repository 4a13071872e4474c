// The manager's state, model preparation and the two overlapping stages of `prepare`.
#include "Corvane/Diarizer/Offline/Manager/OfflineDiarizerManager.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Core/SegmentationChunkStream.hpp"
#include "Corvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Corvane/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/AudioSourceFactory.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/RetryPolicy.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::net::CancellationScope;
using platform::net::CancellationToken;

// A first failure that purging the cache and loading again cannot mend: the hub was
// told to stay offline, the load was cancelled, the network failed for now, or the
// hub itself already purged and fetched again (its own download errors).
bool fallbackCannotHelp(std::exception_ptr error) {
  if (ModelHub::offlineMode() || RetryPolicy::isCancellation(error) || RetryPolicy::isRetryable(error)) return true;
  // Rethrowing is the way to test the type behind an exception_ptr. The inner exception is handled
  // here, so the caller's bare `throw` still refers to its own.
  try {
    std::rethrow_exception(error);
  } catch (const DownloadError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
  models_ = std::move(models);
  logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
  // A plain repeat call ends here, even when it names another directory or configuration than the
  // models were loaded with.
  if (!forceRedownload && models_) {
    logger_.debug("Offline diarizer models already prepared; skipping load");
    return;
  }
  const fs::path base = (directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
  if (forceRedownload) {
    try {
      // A failed purge is only logged, and the load below then works with whatever is still in the
      // folder.
      purgeDiarizerRepo(base);
    } catch (const std::exception& error) {
      logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
    }
  }
  // Takes models that have already loaded: `load` runs as the argument, so when it throws,
  // `models_` has not been touched and the earlier models stay in use. Both attempts share this,
  // so each ends with the models stored and warmed up.
  const auto ready = [&](OfflineDiarizerModels loaded) {
    models_ = std::move(loaded);
    logger_.info("Offline diarizer models initialized");
    prewarmModelsIfNeeded(*models_);
  };
  try {
    ready(OfflineDiarizerModels::load(base, configuration));
    logger_.info("Offline diarizer models loaded from " + base.string());
    return;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    logger_.error("Initial offline diarizer model load failed: " + describeError(error));
    // The bare `throw` passes on the original exception with its type intact, before the cache is
    // purged.
    if (fallbackCannotHelp(error)) throw;
  }
  logger_.info("Attempting fallback download and compilation");
  try {
    // The folder is removed so that the second load cannot pick up the same cached files that may
    // have made the first one fail.
    purgeDiarizerRepo(base);
  } catch (const std::exception& error) {
    logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
  }
  try {
    // The second and last attempt, with the same folder and configuration; its error goes to the
    // caller.
    ready(OfflineDiarizerModels::load(base, configuration));
  } catch (...) {
    logger_.error("Fallback offline diarizer model load failed: " + describeError(std::current_exception()));
    throw;
  }
  logger_.info("Fallback download + compile completed in " + DiagnosticText::fixed(models_->compilationDuration, 2) +
               "s at " + base.string());
}

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& directory) {
  const fs::path folder = directory / Repo(Repo::diarizer).folderName();
  // symlink_status also sees a dangling link, which `exists` on the path itself would miss, and
  // remove_all deletes a link rather than what it points to. Errors are thrown, and both callers
  // catch and log them.
  if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
  auto started = Clock::now();
  // Each warm-up has its own try block, so a failure in the first does not skip the second.
  // Neither failure reaches prepareModels, since warming up is optional.
  try {
    prewarmSegmentationModel(*models.segmentationModel);
    logger_.debug("Segmentation model prewarmed in " + DiagnosticText::fixed(secondsSince(started), 3) + "s");
  } catch (const std::exception& error) {
    logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
  }
  started = Clock::now();
  try {
    prewarmEmbeddingStack(models);
    logger_.debug("Embedding stack prewarmed in " + DiagnosticText::fixed(secondsSince(started), 3) + "s");
  } catch (const std::exception& error) {
    logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
  }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const platform::ml::MLModel& model) const {
  // The input holds exactly one window of samples, and the prediction's result is dropped.
  auto audio = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 1, config_.samplesPerWindow()},
                                                            platform::ml::MLMultiArrayDataType::float32);
  model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", audio}}));
}

void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
  OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                      PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
  SegmentationOutput silence;
  // Describes one chunk with a single frame and a single speaker whose weight is 1, which gives
  // the extractor an active speaker to embed even though the audio is silent.
  silence.logProbs = Tensor3<float>({1, 1, 1}, 0.0f);
  silence.speakerWeights = Tensor3<float>({1, 1, 1}, 1.0f);
  silence.numChunks = 1;
  silence.numFrames = 1;
  silence.numSpeakers = 1;
  silence.chunkOffsets = {0.0};
  // The single frame spans the whole window, so a 10 s window gives a frame of 10 s. The floor
  // keeps the duration above zero.
  silence.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
  extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(config_.samplesPerWindow()), 0.0f), silence);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const ProgressCallback& progressCallback) {
  // Comes before the models are loaded, so a bad configuration fails without a download.
  config_.validate();
  if (!models_) prepareModels();
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  const auto started = Clock::now();
  // Both threads read this local copy, which outlives them, rather than the member.
  const OfflineDiarizerModels models = *models_;

  // Both stages run on threads of their own under tokens that the caller's task
  // cancels, and that a failing stage cancels for the other.
  const CancellationToken caller = CancellationToken::current();
  // Two separate children, so that the consumer can be cancelled on its own when segmentation
  // fails.
  const CancellationToken producerToken = caller.child();
  const CancellationToken consumerToken = caller.child();
  // The stream and both results are declared before the threads that refer to them. A jthread
  // joins when destroyed, so they stay alive until the threads have ended, even if this function
  // leaves early by an exception.
  SegmentationChunkStream stream;
  StageRun<SegmentationOutput> segmentation;
  StageRun<std::vector<TimedEmbedding>> embeddings;
  std::jthread producer([&] {
    const CancellationScope scope(producerToken);
    // The stage catches everything and returns it in `error`; an exception leaving a thread's
    // function would end the process. `segmentation` must not be read before this thread is
    // joined.
    segmentation = runSegmentationStage(models, *audioSource, stream, progressCallback);
  });
  std::jthread consumer([&] {
    const CancellationScope scope(consumerToken);
    embeddings = runEmbeddingStage(models, *audioSource, stream);
  });

  // Segmentation first: when it fails, the consumer ends with the same error.
  producer.join();
  // There is no use in embedding the remaining chunks once segmentation has failed, so the
  // consumer is told to stop before it is waited for.
  if (segmentation.error) consumerToken.cancel();
  consumer.join();
  // Segmentation's error wins, because the consumer's may be no more than an echo of it received
  // through the stream or the cancellation.
  if (const std::exception_ptr error = segmentation.error ? segmentation.error : embeddings.error) {
    producerToken.cancel();
    consumerToken.cancel();
    stream.finish(error);
    std::rethrow_exception(error);
  }

  logger_.debug("Segmentation completed in " + DiagnosticText::decimal(segmentation.seconds) + "s (async)");
  logger_.debug("Embedding extraction produced " + std::to_string(embeddings.value.size()) + " vectors in " +
                DiagnosticText::decimal(embeddings.seconds) + "s (async)");
  PreparedDiarization prepared;
  // Moved only now that both threads, which read through this pointer, have ended. `cluster` needs
  // the audio again when it embeds spans anew.
  prepared.audioSource = std::move(audioSource);
  prepared.segmentation = std::move(segmentation.value);
  prepared.timedEmbeddings = std::move(embeddings.value);
  prepared.audioLoadingSeconds = audioLoadingSeconds;
  prepared.segmentationSeconds = segmentation.seconds;
  prepared.embeddingExtractionSeconds = embeddings.seconds;
  // Counts from after the model loading, so it leaves that out; `timings` subtracts the stage
  // times from it to find the post-processing share.
  prepared.prepareWallSeconds = secondsSince(started);
  return prepared;
}

// The producer: segments every window and hands each chunk on through the stream,
// which it finishes, with the error when one ends the stage.
OfflineDiarizerManager::StageRun<SegmentationOutput> OfflineDiarizerManager::runSegmentationStage(
    const OfflineDiarizerModels& models, const AudioSampleSource& audioSource, SegmentationChunkStream& stream,
    const ProgressCallback& progressCallback) const {
  // At least 1, since the next lines divide by it.
  const std::int64_t step = std::max<std::int64_t>(1, config_.samplesPerStep());
  const std::int64_t count = audioSource.sampleCount();
  // Rounds up so that a partial last step counts: 100000 samples with a step of 16000 give 6 + 1 =
  // 7 chunks. Empty audio counts as 1, so progress is never reported against a total of zero.
  const std::int64_t totalChunks = std::max<std::int64_t>(1, count / step + (count % step != 0 ? 1 : 0));
  StageRun<SegmentationOutput> run;
  try {
    OfflineSegmentationProcessor processor;
    const auto stageStart = Clock::now();
    // Only the activity goes on and stays for reconstruction, packed: nothing after this
    // stage reads the log-probabilities, which are several times its size.
    const auto handOn = [&](const SegmentationChunk& chunk) {
      if (progressCallback) progressCallback(chunk.chunkIndex + 1, totalChunks);
      SegmentationChunk activity{.chunkIndex = chunk.chunkIndex,
                                 .chunkOffsetSeconds = chunk.chunkOffsetSeconds,
                                 .frameDuration = chunk.frameDuration,
                                 .logProbs = {},
                                 .speakerWeights = chunk.speakerWeights};
      // A false from `yield` means the stream takes no more chunks, and segmentation then stops
      // early instead of working on for nobody.
      return stream.yield(std::move(activity)) ? SegmentationChunkContinuation::continue_
                                               : SegmentationChunkContinuation::stop;
    };
    // The stage has two outputs: the chunks handed on one by one for embedding, and this full
    // result, which reconstruction reads later.
    run.value = processor.process(audioSource, *models.segmentationModel, config_, handOn, false,
                                  OfflineSegmentationProcessor::ActivityStorage::bits);
    run.seconds = secondsSince(stageStart);
    // The consumer reads until the stream is finished, so every way out of this stage has to
    // finish it; otherwise the join in `prepare` could wait forever.
    stream.finish();
  } catch (...) {
    // The same error is kept for `prepare` and sent down the stream, so the consumer ends with it
    // too.
    run.error = std::current_exception();
    stream.finish(run.error);
  }
  return run;
}

// The consumer: embeds the local speakers of each chunk the stream delivers.
OfflineDiarizerManager::StageRun<std::vector<TimedEmbedding>> OfflineDiarizerManager::runEmbeddingStage(
    const OfflineDiarizerModels& models, const AudioSampleSource& audioSource, SegmentationChunkStream& stream) const {
  StageRun<std::vector<TimedEmbedding>> run;
  try {
    // Built inside the try so that a failing constructor is stored like any other error, and
    // before the clock starts so that set-up is not counted.
    OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                        PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    const auto stageStart = Clock::now();
    // Takes chunks while segmentation is still producing them, so the time measured here includes
    // waiting and overlaps with the other stage's.
    run.value = extractor.extractEmbeddings(audioSource, stream);
    run.seconds = secondsSince(stageStart);
  } catch (...) {
    run.error = std::current_exception();
  }
  return run;
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio,
                                                    const ProgressCallback& progressCallback) {
  // The samples are already in memory, so the loading time is given as 0.
  return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0, progressCallback);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progressCallback) {
  return cluster(prepare(std::move(audio), progressCallback));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds,
                                                  const ProgressCallback& progressCallback) {
  return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback));
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& file, const ProgressCallback& progressCallback) {
  // The conversion uses the configured sample rate. It stands before the try block because there
  // is no source to clean up until it has succeeded.
  AudioSourceFactory::Result converted =
      AudioSourceFactory().makeDiskBackedSource(file, static_cast<int>(config_.segmentation.sampleRate));
  auto source = std::make_shared<DiskBackedAudioSampleSource>(converted.source);
  try {
    // The audio must stay on disk until `cluster` returns, since reconstruction may read spans
    // from it again. The prepared data, which shares the source, is gone by the end of this
    // statement, before the clean-up.
    DiarizationResult result = cluster(prepare(source, converted.loadDuration, progressCallback));
    source->cleanup();
    return result;
  } catch (...) {
    source->cleanup();
    throw;
  }
}

}  // namespace corvane
