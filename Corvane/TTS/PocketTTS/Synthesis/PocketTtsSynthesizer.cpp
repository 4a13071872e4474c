/*
 * Implements batch synthesis, streaming and session creation over loaded PocketTTS models. Calls
 * without store contents look up the store bound to the calling thread and forward its contents to
 * the overloads that do the work. Streaming goes through a session on the aneState placement;
 * otherwise a StreamingGenerator moves to a producer thread and fills a channel that the returned
 * stream reads. Batch synthesis drains that stream. Because the store binding is per thread, the
 * generator is given what it needs from the store before its thread starts.
 */
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesizer.hpp"

#include <chrono>
#include <cstdio>
#include <span>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSession.hpp"
#include "Corvane/TTS/Shared/AudioPostProcessor.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane::PocketTtsSynthesizer {

namespace {

// Non-owning and per thread: the thread started by makeStream sees null here, so code that runs
// there must not call requireStore.
thread_local PocketTtsModelStore* boundStore = nullptr;

// Returns a reference into the item, not a copy, so the result is valid just as long as the store
// contents it came from. The second overload hands back the shared_ptr itself, letting the caller
// share ownership by copying it.
template <class T>
const T& require(const std::optional<T>& item, const char* message) {
  if (!item) throw PocketTTSError::modelNotFound(message);
  return *item;
}
template <class T>
const std::shared_ptr<T>& require(const std::shared_ptr<T>& item, const char* message) {
  if (!item) throw PocketTTSError::modelNotFound(message);
  return item;
}

// What a separate-model run takes of the store, checked in the order the errors are reported.
struct IORun {
  std::shared_ptr<const PocketTtsConstantsBundle> constants;
  PocketTtsIOModels models;
  PocketTtsMimiKeys mimiKeys;
  std::shared_ptr<platform::ml::MLModel> mimiModel;
  std::filesystem::path languageRoot;
};

// Copies the shared pointers and keys out, so the run no longer depends on the StoreContents it
// was read from. With both the constants and the mimi decoder absent, the constants error is the
// one thrown.
IORun readIORun(const StoreContents& store) {
  IORun run;
  run.constants = require(store.constantsBundle, "PocketTTS constants not loaded");
  run.models.condModel = require(store.condStepModel, "PocketTTS cond_step model not loaded");
  run.models.stepModel = require(store.flowlmStepModel, "PocketTTS flowlm_step model not loaded");
  run.models.flowModel = require(store.flowDecoderModel, "PocketTTS flow_decoder model not loaded");
  run.mimiModel = require(store.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded");
  run.models.condLayerKeys = require(store.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
  // Prefill needs both the model and its keys. If either is missing, condPrefillModel falls back
  // to the cond_step model, so it is non-null in both cases.
  run.models.useCondPrefill = store.condPrefillModel && store.condPrefillLayerKeys;
  run.models.condPrefillModel = run.models.useCondPrefill ? store.condPrefillModel : run.models.condModel;
  // Copied even when useCondPrefill is false, so it can hold keys that do not belong to the
  // fallback model; readers must check useCondPrefill first.
  run.models.condPrefillLayerKeys = store.condPrefillLayerKeys;
  run.models.flowlmLayerKeys = require(store.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
  run.mimiKeys = require(store.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
  run.languageRoot = require(store.languageRootDirectory, "PocketTTS repository not loaded");
  return run;
}

// Loads the Mimi start state for each call, before mimiKeys is moved away. A given seed, zero
// included, fixes the noise sequence; an absent one is replaced by a random seed.
PocketTtsAudioPath audioPath(std::shared_ptr<platform::ml::MLModel> mimiModel, PocketTtsMimiKeys mimiKeys,
                             const std::filesystem::path& languageRoot, std::optional<std::uint64_t> seed) {
  MimiState state = loadMimiInitialState(languageRoot, mimiKeys);
  return {std::move(mimiModel), std::move(mimiKeys), std::move(state),
          PocketTts::SeededRNG(seed ? *seed : PocketTts::SeededRNG::secureRandomSeed())};
}

// The frame loop of one streaming call, over all chunks of its text.
struct StreamingGenerator {
  std::shared_ptr<const PocketTtsConstantsBundle> constants;
  PocketTtsVoiceData voiceData;
  std::vector<TextChunk> chunks;
  PocketTtsIOModels models;
  MultiArrayPtr bosEmb;
  float temperature = PocketTtsConstants::temperature;
  PocketTtsLanguage language = PocketTtsLanguage::english;
  PocketTtsAudioPath audio;

  // Runs on the producer thread and closes the channel on both paths: with the exception if one
  // was thrown, plainly otherwise. Cancellation noticed by the loop checks takes the plain path,
  // so the way the channel closes does not tell it from a finished text.
  void generate(PocketTtsFrameChannel& channel) {
    const auto chunkCount = static_cast<int>(chunks.size());
    const platform::net::CancellationToken token = platform::net::CancellationToken::current();
    try {
      for (int index = 0; index < chunkCount && !token.isCancelled(); ++index) {
        const PreparedChunk prepared = prepareChunk(chunks[index], *constants, language);
        const std::string chunkLabel = "Stream chunk " + std::to_string(index + 1);
        logger().info(chunkLabel + "/" + std::to_string(chunkCount) + ": '" + prepared.text + "'");
        // The cache is built anew from the voice and this chunk's embeddings, so it carries
        // nothing over from the chunk before, while audio runs on across chunks.
        KVCacheState cache = prefillKVCache(voiceData, prepared.embeddings, constants->bosBeforeVoice,
                                            *models.condModel, models.condLayerKeys, *models.condPrefillModel,
                                            models.condPrefillLayerKeys, models.useCondPrefill);
        // The false returned on cancellation can be ignored, since the loop condition checks the
        // token before the next chunk.
        generateIOFrames(
            cache, prepared, models, bosEmb, constants->bosEmbedding, temperature, audio,
            [&](int step) { logger().info(chunkLabel + " EOS at step " + std::to_string(step)); },
            [&](std::vector<float> samples, int step) {
              channel.yield({std::move(samples), step, index, chunkCount, std::nullopt});
            });
      }
    } catch (...) {
      // An exception leaving the thread function would call std::terminate, so it travels through
      // the channel instead.
      channel.finish(std::current_exception());
      return;
    }
    channel.finish();
  }
};

// The producer and the stream share the channel, and the generator moves into the thread, so the
// caller may return while frames are still being made. The termination handler is set before the
// thread starts and cancels the token that the thread makes current, which ends generate at its
// next check.
PocketTtsFrameStream makeStream(std::unique_ptr<StreamingGenerator> generator) {
  auto channel = std::make_shared<PocketTtsFrameChannel>();
  platform::net::CancellationToken token;
  channel->setOnTermination([token] { token.cancel(); });
  std::thread producer([channel, token, generator = std::move(generator)] {
    const platform::net::CancellationScope scope(token);
    generator->generate(*channel);
  });
  return PocketTtsFrameStream::owningProducer(std::move(channel), std::move(producer));
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

PocketTtsModelStore& requireStore() {
  if (!boundStore) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
  return *boundStore;
}

}  // namespace

namespace Context {
PocketTtsModelStore* modelStore() { return boundStore; }
}  // namespace Context

// Saving the old pointer makes nesting work: bind A, then B, and destroying B brings A back.
// Destruction must therefore happen in reverse order and on the constructing thread, and the store
// must outlive the binding, since just its address is kept.
ModelStoreBinding::ModelStoreBinding(PocketTtsModelStore& store) : previous_(boundStore) { boundStore = &store; }
ModelStoreBinding::~ModelStoreBinding() { boundStore = previous_; }

PocketTtsFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                         std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language) {
  const PocketTtsVoiceData voiceData = requireStore().voiceData(voice);
  return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature, std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language) {
  PocketTtsModelStore& store = requireStore();
  return synthesizeStreaming(store.contents(), text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language) {
  const PocketTtsVoiceData voiceData = requireStore().voiceData(voice);
  return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language) {
  logger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
  PocketTtsModelStore& store = requireStore();
  return synthesize(store.contents(), text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
  PocketTtsModelStore& store = requireStore();
  return makeSession(store.contents(), voiceData, temperature, seed, language);
}

std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   int maxTokensPerChunk) {
  PocketTtsModelStore& store = requireStore();
  return makeStateSession(store.contents(), voiceData, temperature, seed, language, maxTokensPerChunk);
}

PocketTtsFrameStream synthesizeStreaming(const StoreContents& store, const std::string& text,
                                         const PocketTtsVoiceData& voiceData, float temperature,
                                         std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language) {
  logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
  if (store.placement == PocketTtsModelPlacement::aneState) {
    std::shared_ptr<PocketTtsSession> session =
        makeStateSession(store, voiceData, temperature, seed, language, maxTokensPerChunk);
    // makeStateSession has already started the session. One text is queued and finish follows at
    // once, because this stream speaks a single text; the stream then takes over the session
    // pointer.
    session->enqueue(text);
    session->finish();
    return PocketTtsFrameStream::owningSession(std::move(session));
  }
  auto generator = std::make_unique<StreamingGenerator>();
  // Checked ahead of readIORun because chunking below needs the tokenizer inside the constants.
  generator->constants = require(store.constantsBundle, "PocketTTS constants not loaded");
  generator->chunks = chunkTextWithMetadata(text, generator->constants->tokenizer, maxTokensPerChunk, language);
  IORun run = readIORun(store);
  generator->audio = audioPath(std::move(run.mimiModel), std::move(run.mimiKeys), run.languageRoot, seed);
  generator->bosEmb = createBosEmbedding(run.constants->bosEmbedding);
  // Copied, since the producer thread goes on using it after the caller's reference may have
  // ended.
  generator->voiceData = voiceData;
  generator->models = std::move(run.models);
  generator->temperature = temperature;
  generator->language = language;
  return makeStream(std::move(generator));
}

SynthesisResult synthesize(const StoreContents& store, const std::string& text, const PocketTtsVoiceData& voiceData,
                           float temperature, std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language) {
  const auto start = std::chrono::steady_clock::now();
  PocketTtsFrameStream frames =
      synthesizeStreaming(store, text, voiceData, temperature, seed, maxTokensPerChunk, language);
  SynthesisResult result;
  while (std::optional<AudioFrame> frame = frames.next()) {
    result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
    ++result.frameCount;
  }
  // Looks at the caller's own token, not the producer's. Without it, a read that ended early
  // because of cancellation would pass partial audio off as a full result.
  if (platform::net::CancellationToken::current().isCancelled()) throw platform::net::CancellationError();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + secondsText(elapsed.count()) + "s");
  constexpr float sampleRate = PocketTtsConstants::audioSampleRate;
  if (deEss) {
    AudioPostProcessor::removeRumble(result.samples, sampleRate, 80.0f);
    AudioPostProcessor::deEss(result.samples, sampleRate, 6000.0f, -3.0f);
  }
  result.audio = AudioWAV::data(result.samples, sampleRate, true);
  // Fifty frames of 1920 samples are 96000 samples, which at 24000 per second are logged as 4.00s.
  logger().info("Audio duration: " + secondsText(static_cast<double>(result.samples.size()) / sampleRate) + "s");
  return result;
}

// Builds the voice cache up front, from a ready snapshot when the voice has one, or else by
// running the voice through the conditioning models. On aneState the work goes to
// makeStateSession, which builds no cache.
std::shared_ptr<PocketTtsSession> makeSession(const StoreContents& store, const PocketTtsVoiceData& voiceData,
                                              float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language) {
  if (store.placement == PocketTtsModelPlacement::aneState)
    return makeStateSession(store, voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
  IORun run = readIORun(store);
  PocketTtsSession::Setup setup;
  setup.audio = audioPath(std::move(run.mimiModel), std::move(run.mimiKeys), run.languageRoot, seed);
  setup.bosEmb = createBosEmbedding(run.constants->bosEmbedding);
  // Refers into run, so it must not be used after run.models is moved into setup.io.
  const PocketTtsIOModels& models = run.models;
  const int layers = static_cast<int>(models.condLayerKeys.cacheKeys.size());
  const bool splitKV = models.condLayerKeys.vCacheKeys.has_value();
  KVCacheState voiceCache;
  if (voiceData.cacheSnapshot) {
    voiceCache = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV);
  } else {
    voiceCache = emptyKVCacheState(layers, splitKV);
    // Keys are passed just with a real prefill model, because condPrefillLayerKeys may be filled
    // while condPrefillModel is the cond_step fallback.
    prefillClonedVoice(voiceData, run.constants->bosBeforeVoice, voiceCache, *models.condModel, models.condLayerKeys,
                       *models.condPrefillModel,
                       models.useCondPrefill ? models.condPrefillLayerKeys : std::optional<PocketTtsLayerKeys>());
  }
  // Serves the log line alone and must be read before voiceCache is moved. A cache with no
  // positions reports 0.
  const float position = voiceCache.positions.empty() ? 0.0f : cachePosition(*voiceCache.positions.front());
  logger().info("Session voice prefill at position " + std::to_string(static_cast<std::int64_t>(position)));
  setup.io = PocketTtsSession::IOConfiguration{std::move(run.models), std::move(voiceCache)};
  setup.constants = std::move(run.constants);
  setup.temperature = temperature;
  setup.language = language;
  setup.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
  auto session = std::make_shared<PocketTtsSession>(std::move(setup));
  session->start();
  return session;
}

// Differs from makeSession in filling setup.state and not setup.io: the state models and the voice
// are handed to the session without a prefill here. The cond_step and flowlm_step models are not
// required, so a store lacking them passes these checks.
std::shared_ptr<PocketTtsSession> makeStateSession(const StoreContents& store, const PocketTtsVoiceData& voiceData,
                                                   float temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, int maxTokensPerChunk) {
  PocketTtsSession::Setup setup;
  setup.constants = require(store.constantsBundle, "PocketTTS constants not loaded");
  const PocketTtsStateModels& stateModels = require(store.stateModels, "PocketTTS state models not loaded");
  std::shared_ptr<platform::ml::MLModel> mimiModel =
      require(store.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded");
  const PocketTtsMimiKeys& mimiKeys = require(store.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
  const std::filesystem::path& languageRoot = require(store.languageRootDirectory, "PocketTTS repository not loaded");
  setup.audio = audioPath(std::move(mimiModel), mimiKeys, languageRoot, seed);
  setup.bosEmb = createBosEmbedding(setup.constants->bosEmbedding);
  setup.state = PocketTtsSession::StateConfiguration{stateModels, voiceData};
  setup.temperature = temperature;
  setup.language = language;
  setup.maxTokensPerChunk = maxTokensPerChunk;
  auto session = std::make_shared<PocketTtsSession>(std::move(setup));
  session->start();
  return session;
}

}  // namespace corvane::PocketTtsSynthesizer
