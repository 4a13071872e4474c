/*
 * Turns queued texts into a stream of audio frames on one background thread. `Core` holds the
 * queue, the token, the frame channel and the model state; the session and the thread share it, so
 * generation can outlive the session. `generateLoop` trims and chunks a text, then passes its
 * chunks in order to one of two back ends, and both push samples through `deliverer` into the
 * channel. The loop ends by finishing the channel, with the error if one was thrown.
 */
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSession.hpp"

#include <cstdint>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/system/ThreadReaper.hpp"

namespace corvane {

namespace {

using PocketTtsSynthesizer::PreparedChunk;

const AppLogger& sessionLogger() {
  static const AppLogger instance("PocketTtsSession");
  return instance;
}

// Drops the fraction for the log: 126.0 reads "126", where std::to_string of the float gives
// "126.000000".
std::string positionText(float position) { return std::to_string(static_cast<std::int64_t>(position)); }

}  // namespace

struct PocketTtsSession::Core {
  explicit Core(Setup setup) : setup(std::move(setup)) {}

  Setup setup;
  UnboundedQueue<std::string> texts;
  std::shared_ptr<PocketTtsFrameChannel> channel = std::make_shared<PocketTtsFrameChannel>();
  platform::net::CancellationToken token;
  std::unique_ptr<PocketTtsStateEngine> stateEngine;
  std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot;

  // The token is set before the queue closes, so a loop woken by the closing already sees the
  // cancellation and leaves queued texts unspoken.
  void stop() {
    token.cancel();
    texts.close();
  }

  void generateLoop();
  void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount, int utteranceIndex);
  void generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount,
                             int utteranceIndex);
  PocketTtsStateEngine& engine();
  const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);

  // The callback keeps a bare `this`. It is made and used on the generation thread, whose
  // shared_ptr keeps the Core alive.
  std::function<void(std::vector<float>, int)> deliverer(int chunkIndex, int chunkCount, int utteranceIndex) {
    return [this, chunkIndex, chunkCount, utteranceIndex](std::vector<float> samples, int step) {
      channel->yield({std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
    };
  }
};

// Blank texts are skipped before the increment, so "Hi", "  " and "Bye" yield utterances 0 and 1.
// An exception from a chunk ends the whole stream with that error; if it left this function, the
// thread's body, it would terminate the process.
void PocketTtsSession::Core::generateLoop() {
  int utterance = 0;
  try {
    while (true) {
      std::optional<std::string> text = texts.next();
      // The wait may hand over a text queued before a cancel, hence the token check after it.
      if (!text || token.isCancelled()) break;
      const std::string trimmed = StringUtils::trimmedWhitespace(*text);
      if (trimmed.empty()) continue;
      const std::vector<PocketTtsSynthesizer::TextChunk> chunks = PocketTtsSynthesizer::chunkTextWithMetadata(
          trimmed, setup.constants->tokenizer, setup.maxTokensPerChunk, setup.language);
      sessionLogger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
      const auto chunkCount = static_cast<int>(chunks.size());
      for (int index = 0; index < chunkCount && !token.isCancelled(); ++index) {
        // The stateful back end wins when both configurations are set; with neither,
        // `generateChunk` throws.
        if (setup.state)
          generateChunkStateful(chunks[index], index, chunkCount, utterance);
        else
          generateChunk(chunks[index], index, chunkCount, utterance);
      }
      ++utterance;
    }
  } catch (...) {
    channel->finish(std::current_exception());
    return;
  }
  channel->finish();
}

void PocketTtsSession::Core::generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount,
                                           int utteranceIndex) {
  if (!setup.io) throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
  const PocketTtsSynthesizer::PocketTtsIOModels& models = setup.io->models;
  const PreparedChunk prepared = PocketTtsSynthesizer::prepareChunk(chunk, *setup.constants, setup.language);
  sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + prepared.text + "'");
  // Works on a copy, because the next chunk has to start from the same voice snapshot.
  KVCacheState cache = PocketTtsSynthesizer::cloneKVCacheState(setup.io->voiceKVSnapshot);
  const std::optional<PocketTtsLayerKeys> fastKeys =
      models.useCondPrefill ? models.condPrefillLayerKeys : std::optional<PocketTtsLayerKeys>();
  PocketTtsSynthesizer::prefillConditioning(
      PocketTtsSynthesizer::flattenEmbeddings(prepared.embeddings), static_cast<int>(prepared.embeddings.size()), cache,
      *models.condModel, models.condLayerKeys, models.condPrefillModel ? *models.condPrefillModel : *models.condModel,
      fastKeys);
  PocketTtsSynthesizer::generateIOFrames(
      cache, prepared, models, setup.bosEmb, setup.constants->bosEmbedding, setup.temperature, setup.audio,
      [&](int step) {
        sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
      },
      deliverer(chunkIndex, chunkCount, utteranceIndex));
}

// Made on the first stateful chunk and then kept, so the chunks of a session reuse one model
// state.
PocketTtsStateEngine& PocketTtsSession::Core::engine() {
  if (!stateEngine) {
    if (!setup.state) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngine = std::make_unique<PocketTtsStateEngine>(setup.state->stateModels,
                                                         static_cast<int>(setup.language.transformerLayers()));
  }
  return *stateEngine;
}

// Builds the voice snapshot once, from a ready-made cache, from zeroed buffers when the voice has
// no prompt, or by running the prompt through the engine. The last two overwrite the engine's
// state, so the caller must `reset` to the result before it prefills text. A throw leaves nothing
// stored.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::Core::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
  if (stateVoiceSnapshot) return *stateVoiceSnapshot;
  if (!setup.state) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
  const PocketTtsVoiceData& voice = setup.state->stateVoiceData;
  PocketTtsStateEngine::Fp16Snapshot snapshot;
  if (voice.cacheSnapshot) {
    snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, engine.layers());
  } else if (voice.promptLength < 1) {
    engine.resetToZero();
    snapshot = engine.captureSnapshot();
  } else {
    if (!setup.constants->bosBeforeVoice)
      throw PocketTTSError::processingFailed(
          "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack (Corvane "
          "#592 fix).");
    const std::vector<float> flat =
        PocketTtsSynthesizer::clonedVoiceConditioning(voice, *setup.constants->bosBeforeVoice);
    engine.resetToZero();
    // The extra vector is the bosBeforeVoice one: a prompt of 125 vectors prefills 126.
    engine.prefill(flat, static_cast<int>(voice.promptLength) + 1);
    snapshot = engine.captureSnapshot();
  }
  stateVoiceSnapshot = std::move(snapshot);
  sessionLogger().info("Session state voice snapshot ready at position " + positionText(stateVoiceSnapshot->position));
  return *stateVoiceSnapshot;
}

void PocketTtsSession::Core::generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex,
                                                   int chunkCount, int utteranceIndex) {
  PocketTtsStateEngine& stateEngine = engine();
  const PocketTtsStateEngine::Fp16Snapshot& voice = stateVoiceFp16Snapshot(stateEngine);
  const PreparedChunk prepared = PocketTtsSynthesizer::prepareChunk(chunk, *setup.constants, setup.language);
  sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + prepared.text + "'");
  stateEngine.reset(voice);
  stateEngine.prefill(PocketTtsSynthesizer::flattenEmbeddings(prepared.embeddings),
                      static_cast<int>(prepared.embeddings.size()));
  sessionLogger().info("State KV prefilled to position " + positionText(stateEngine.position()));
  // The first step has no previous latent, so the bosEmbedding constant takes its place; the
  // delivery callback below then replaces it with the latent just decoded.
  std::vector<float> sequence = setup.constants->bosEmbedding;
  const auto deliver = deliverer(chunkIndex, chunkCount, utteranceIndex);
  PocketTtsSynthesizer::runChunkSteps(
      prepared.maxFrames, prepared.framesAfterEos,
      [&](int) {
        // Drawn from the session's generator at each step, so the number of steps taken so far
        // decides the noise of later chunks.
        const std::vector<float> noise =
            PocketTts::sampleGaussianNoise(PocketTtsConstants::latentDim, setup.temperature, setup.audio.rng);
        PocketTtsStateEngine::GeneratedFrame frame = stateEngine.generateFrame(sequence, noise);
        return PocketTtsSynthesizer::ChunkStep{frame.eosLogit, [latent = std::move(frame.latent)] { return latent; }};
      },
      [&](int step) {
        sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " +
                             std::to_string(step));
      },
      [&](const std::vector<float>& latent, int step) {
        // Advances the session's decoder state in place, so latents must be decoded in order, and
        // the next chunk continues from here.
        deliver(PocketTtsSynthesizer::runMimiDecoder(latent, setup.audio.mimiState, *setup.audio.mimiModel,
                                                     setup.audio.mimiKeys),
                step);
        sequence = latent;
      });
}

PocketTtsSession::PocketTtsSession(Setup setup) : core_(std::make_shared<Core>(std::move(setup))) {}

// Closes the input without cancelling. A std::thread destroyed while joinable terminates the
// process, so an unjoined thread is handed to the reaper; after `cancel` has joined it there is
// nothing to hand over.
PocketTtsSession::~PocketTtsSession() {
  core_->texts.close();
  if (generation_.joinable()) platform::system::ThreadReaper::shared().adopt(std::move(generation_));
}

void PocketTtsSession::start() {
  // Set before the thread starts, so the callback is in place before the first frame. It holds the
  // Core weakly, since the Core owns the channel and a strong reference would form a cycle.
  core_->channel->setOnTermination([weak = std::weak_ptr<Core>(core_)] {
    if (const std::shared_ptr<Core> core = weak.lock()) core->stop();
  });
  generation_ = std::thread([core = core_] {
    const platform::net::CancellationScope scope(core->token);
    core->generateLoop();
  });
  // Kept apart because `generation_` loses its id once joined, while `cancel` may still compare
  // against it.
  generationId_ = generation_.get_id();
}

PocketTtsFrameStream PocketTtsSession::frames() const { return PocketTtsFrameStream::sharing(core_->channel); }

void PocketTtsSession::enqueue(std::string text) { core_->texts.push(std::move(text)); }

void PocketTtsSession::finish() { core_->texts.close(); }

void PocketTtsSession::cancel() {
  core_->stop();
  // The generation thread itself cannot wait for its own end.
  if (std::this_thread::get_id() == generationId_) return;
  // Taken after the thread check: the generation thread waiting here while another canceller joins
  // it would deadlock. A second canceller waits for the lock, then finds nothing left to join.
  const std::lock_guard lock(joining_);
  if (generation_.joinable()) generation_.join();
}

}  // namespace corvane
