/*
 * Owns the life cycle of the speech engine and turns a text into one continuous run of samples.
 * Initialization loads the models and the character index, then publishes the store and
 * synthesizer together under a lock. Synthesis takes its own reference to the synthesizer, splits
 * the text into chunks, infers them in order and joins them with silence. Synthesis before
 * initialization, or after cleanup, throws notInitialized.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3Manager.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Synthesizer.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3TextChunker.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;

// Only records the options; files and models are first touched in initialize.
Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, platform::ml::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : logger_("Supertonic3Manager"),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator) {}

Supertonic3Manager::~Supertonic3Manager() = default;

// If initialize throws, the unique_ptr destroys the manager and the error reaches the caller, so a
// returned manager has been initialized.
std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          platform::ml::MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
  auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
  manager->initialize();
  return manager;
}

bool Supertonic3Manager::isAvailable() const {
  std::lock_guard guard(lock_);
  return synthesizer_ != nullptr;
}

void Supertonic3Manager::initialize() {
  if (isAvailable()) return;
  // Everything is built in locals and outside the lock. A failure in loading or parsing leaves the
  // members as they were, and isAvailable does not wait for the load.
  auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
  store->loadIfNeeded();
  const fs::path indexerFile = store->unicodeIndexerURL();
  std::vector<std::int64_t> indexer;
  // Read and parse failures, including a document that is not an array of numbers, are reported as
  // one error kind. Errors from loading the store are outside this block and keep their own kind.
  try {
    indexer =
        JsonFields::parseDocument(StringUtils::readWholeFile(indexerFile, platform::system::ReadLimit::vocabulary))
            .get<std::vector<std::int64_t>>();
  } catch (const std::exception& error) {
    throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
  }
  auto synthesizer = std::make_shared<const Supertonic3Synthesizer>(Supertonic3Synthesizer{
      AppLogger("Supertonic3Synthesizer"), store, Supertonic3UnicodeProcessor{std::move(indexer)}});
  {
    std::lock_guard guard(lock_);
    store_ = std::move(store);
    synthesizer_ = std::move(synthesizer);
  }
  logger_.info("Supertonic-3 ready (compute units: " + std::string(platform::ml::toString(computeUnits_)) + ")");
}

// Before initialization and after cleanup there is no loaded configuration, so the default of
// 44100 is reported.
int Supertonic3Manager::sampleRate() const {
  std::lock_guard guard(lock_);
  return store_ ? store_->config().ae.sampleRate : Supertonic3Config::defaults().ae.sampleRate;
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                          const Supertonic3VoiceStyle& style, int totalSteps,
                                                          float speed, float silenceDuration,
                                                          const Supertonic3LatentSampler::UniformSource& rng) const {
  std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
  {
    // The lock covers only the pointer copy, so inference does not block other calls. The copy
    // keeps the synthesizer object alive if cleanup drops the member meanwhile.
    std::lock_guard guard(lock_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw Supertonic3Error::notInitialized();
  const int maxLen = Supertonic3Constants::cjkLanguages().contains(language)
                         ? Supertonic3Constants::maxChunkLengthCJK
                         : Supertonic3Constants::maxChunkLengthLatin;
  // Two limits apply: the character length, 57 for "ko" and "ja" and 70 otherwise, and then the
  // encoded length, which must fit the 128 text positions of the model input. The second check is
  // needed because encoding depends on the language as well as the text.
  const std::vector<std::string> chunks =
      Supertonic3TextChunker::splitToFit(Supertonic3TextChunker::chunk(text, maxLen), [&](const std::string& chunk) {
        return synthesizer->processor.encodedLength(chunk, language) <= Supertonic3Constants::textTFixed;
      });
  if (chunks.empty()) throw Supertonic3Error::emptyText();

  const int rate = synthesizer->store->config().ae.sampleRate;
  // With the default 0.05 s at 44100 Hz this is about 2205 samples. The range check must come
  // before the conversion to an integer, and it also catches NaN and infinity.
  const float silenceSamples = silenceDuration * static_cast<float>(rate);
  if (!std::isfinite(silenceSamples) || silenceSamples >= 2147483648.0f)
    throw Supertonic3Error::inferenceFailed(
        "silence", "silence of " + StringUtils::shortestDecimal(silenceDuration) + " s between chunks is out of range");
  const std::size_t silence = silenceSamples > 0 ? static_cast<std::size_t>(silenceSamples) : 0;

  Result result;
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    // The same rng serves every chunk, so a seeded source carries on through the text instead of
    // restarting its noise for each chunk.
    auto chunk = synthesizer->infer(chunks[index], language, style, totalSteps, speed, rng);
    // The first chunk's samples are moved in with no silence before them, so three chunks get two
    // gaps. Chunks of 1 s and 2 s with a 0.05 s gap report a duration of 3.05 s.
    if (index == 0) {
      result.samples = std::move(chunk.samples);
      result.duration = chunk.duration;
      continue;
    }
    result.samples.insert(result.samples.end(), silence, 0.0f);
    result.samples.insert(result.samples.end(), chunk.samples.begin(), chunk.samples.end());
    result.duration += chunk.duration + silenceDuration;
  }
  return result;
}

// Both members are cleared under the lock, and the store is unloaded after it is released, so
// other calls need not wait for the unload. A repeated call finds no store and does nothing;
// initialize can then build a new one.
void Supertonic3Manager::cleanup() {
  std::shared_ptr<Supertonic3ModelStore> store;
  {
    std::lock_guard guard(lock_);
    store = std::move(store_);
    synthesizer_.reset();
  }
  if (store) store->unload();
}

}  // namespace corvane
