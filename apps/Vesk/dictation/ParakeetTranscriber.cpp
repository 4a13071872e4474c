/*
 * Recognizes dictations with speech models that are loaded once and, when a vocabulary session is
 * installed, lets that session rescore the text against the same audio. Building a session is
 * slow, so setVocabulary works outside the lock and stores its result only if no later call has
 * begun meanwhile. transcribe copies the session pointer under the same lock and works on its
 * copy, so the two can overlap. A build that fails with a standard exception leaves recognition
 * running without a session.
 */
#include "apps/Vesk/dictation/ParakeetTranscriber.hpp"

#include <chrono>

#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/CorvaneVocabularyBoosting.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {

using corvane::AsrModelVersion;
using corvane::ParakeetEncoderPrecision;

std::shared_ptr<ParakeetTranscriber> ParakeetTranscriber::load(const corvane::ProgressHandler& onProgress) {
  return load(onProgress, std::make_shared<CorvaneVocabularyBoosting>());
}

std::shared_ptr<ParakeetTranscriber> ParakeetTranscriber::load(const corvane::ProgressHandler& onProgress,
                                                               std::shared_ptr<VocabularyBoosting> boosting) {
  // The version and precision here must match those given to load below, so that what is loaded is
  // what was fetched; repository() names the same version.
  auto directory = corvane::AsrModels::download(std::nullopt, false, AsrModelVersion::v3,
                                                ParakeetEncoderPrecision::int8, onProgress);
  auto models = corvane::AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  auto manager = std::make_unique<corvane::AsrManager>(corvane::ASRConfig::default_());
  manager->loadModels(models);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<ParakeetTranscriber>(new ParakeetTranscriber(std::move(manager), std::move(boosting)));
}

std::string ParakeetTranscriber::repository() {
  return corvane::AsrModels::repository(AsrModelVersion::v3).remotePath();
}

// The layer count is read through the member, which is declared first and so already holds the
// manager; the parameter is null by then.
ParakeetTranscriber::ParakeetTranscriber(std::unique_ptr<corvane::AsrManager> manager,
                                         std::shared_ptr<VocabularyBoosting> boosting)
    : manager_(std::move(manager)), decoderLayers_(manager_->decoderLayerCount()), boosting_(std::move(boosting)) {}

// Defined here because the header only declares AsrManager, and deleting it through the unique_ptr
// needs the full type.
ParakeetTranscriber::~ParakeetTranscriber() = default;

DictationResult ParakeetTranscriber::transcribe(const std::vector<float>& samples) {
  // A state carried over would let the last dictation's final token suppress this one's first.
  auto state = corvane::TdtDecoderState::make(decoderLayers_);
  // The measured time covers recognition and rescoring.
  auto started = std::chrono::steady_clock::now();
  auto recognized = manager_->transcribe(samples, state);
  DictationResult result;
  result.text = recognized.text;

  // The copied pointer keeps the session alive through the rescoring even if setVocabulary
  // replaces it meanwhile, and the lock is not held during that work.
  std::shared_ptr<const VocabularyBoosting::Session> session;
  {
    std::lock_guard guard(lock_);
    session = session_;
  }
  // Rescoring needs the token timings; without them the recognized text stands.
  if (session && recognized.tokenTimings && !recognized.tokenTimings->empty()) {
    auto rescored = session->rescore(recognized.text, *recognized.tokenTimings, samples);
    if (rescored && rescored->wasModified) {
      for (const auto& replacement : rescored->replacements) {
        if (!replacement.shouldReplace) continue;
        veskLog("dictionary (acoustic): " + replacement.originalWord + " -> " +
                replacement.replacementWord.value_or("?"));
      }
      result.text = rescored->text;
    }
  }
  result.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // At 16 kHz, 48000 samples are 3.0 seconds.
  result.audioSeconds = static_cast<double>(samples.size()) / 16000.0;
  return result;
}

bool ParakeetTranscriber::vocabularyBiasingActive() const {
  std::lock_guard guard(lock_);
  return session_ != nullptr;
}

void ParakeetTranscriber::switchBiasingOff(std::int64_t generation,
                                           std::shared_ptr<const VocabularyBoosting::Models> models) {
  std::lock_guard guard(lock_);
  // A later setVocabulary call has taken over, so this build may change neither the session nor
  // the models.
  if (generation != generation_) return;
  session_ = nullptr;
  // Null means the build has no models to hand over; those kept earlier stay.
  if (models) ctcModels_ = std::move(models);
}

void ParakeetTranscriber::setVocabulary(const std::vector<DictionaryEntry>& entries) {
  std::int64_t generation = 0;
  std::shared_ptr<const VocabularyBoosting::Models> models;
  {
    std::lock_guard guard(lock_);
    // Each call takes a new number and compares it before storing. If calls 4 and 5 overlap, call
    // 4 finds 5 at its end and drops its result, whichever finishes first.
    generation = ++generation_;
    models = ctcModels_;
  }
  std::vector<DictionaryEntry> enabled;
  for (const auto& entry : entries) {
    if (entry.enabled) enabled.push_back(entry);
  }
  if (enabled.empty()) {
    bool modelsWereLoaded = false;
    {
      std::lock_guard guard(lock_);
      if (generation != generation_) return;
      session_ = nullptr;
      modelsWereLoaded = ctcModels_ != nullptr;
    }
    if (modelsWereLoaded) veskLog("dictionary: vocabulary biasing off (no enabled entries).");
    return;
  }

  try {
    if (!models) {
      veskLog(
          "dictionary: loading CTC vocabulary-boosting models (parakeet-ctc-110m, ~97.5 MB download on first use)…");
      auto started = std::chrono::steady_clock::now();
      // Runs on the calling thread, outside the lock, so transcriptions go on during a download.
      models = boosting_->loadModels();
      veskLog(formatted("dictionary: CTC models ready in %.2f s.",
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
    }
    auto tokenizer = boosting_->loadTokenizer(*models);
    std::vector<VocabularyBoosting::Term> terms;
    for (const auto& entry : enabled) {
      auto ids = tokenizer(entry.term);
      if (ids.empty()) continue;
      terms.push_back({entry.term,
                       entry.aliases.empty() ? std::nullopt : std::optional<std::vector<std::string>>(entry.aliases),
                       std::move(ids)});
    }
    if (terms.empty()) {
      // The models are kept although there is no session, so that the next build need not load
      // them again.
      switchBiasingOff(generation, models);
      veskLog("dictionary: no tokenizable terms — vocabulary biasing off.");
      return;
    }
    auto session = boosting_->makeSession(terms, *models, VocabularyBoosting::Settings{});
    {
      std::lock_guard guard(lock_);
      if (generation != generation_) return;
      session_ = std::move(session);
      ctcModels_ = models;
    }
    veskLog("dictionary: vocabulary biasing active for " + std::to_string(terms.size()) + " term(s).");
  } catch (const std::exception& error) {
    // The session of the earlier vocabulary goes too, unless a later call has taken over.
    switchBiasingOff(generation, nullptr);
    veskLog(std::string("dictionary: vocabulary biasing unavailable (") + logDescription(error) +
            ") — plain transcription continues.");
  }
}

}  // namespace vesk
