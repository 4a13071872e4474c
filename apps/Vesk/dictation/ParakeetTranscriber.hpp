#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "apps/Vesk/dictation/Transcriber.hpp"
#include "apps/Vesk/dictation/VocabularyBoosting.hpp"

namespace corvane {
class AsrManager;
}

namespace vesk {

// The transcriber on the speech library's batch recognizer: Parakeet TDT v3 with
// the 8-bit encoder, loaded once and kept resident. Every dictation starts from a
// fresh decoder state; when the dictionary has usable enabled terms, a
// vocabulary-boosting session rescores the text against them with the same audio.
// Transcriptions and vocabulary builds may overlap: the box lock is held only for
// copies and stores, and the latest build wins.
class ParakeetTranscriber final : public Transcriber {
 public:
  // Downloads the models on first use (the speech library's cache), reporting to
  // `onProgress`, loads them and hands them to a recognizer; throws the recognizer's
  // error unchanged. Vocabulary boosting is the speech library's unless `boosting`
  // is given.
  static std::shared_ptr<ParakeetTranscriber> load(const corvane::ProgressHandler& onProgress = {});
  static std::shared_ptr<ParakeetTranscriber> load(const corvane::ProgressHandler& onProgress,
                                                   std::shared_ptr<VocabularyBoosting> boosting);
  ~ParakeetTranscriber() override;
  // The hub's name of the repository the models come from.
  static std::string repository();

  DictationResult transcribe(const std::vector<float>& samples) override;
  void setVocabulary(const std::vector<DictionaryEntry>& entries) override;
  bool vocabularyBiasingActive() const;

 private:
  ParakeetTranscriber(std::unique_ptr<corvane::AsrManager> manager, std::shared_ptr<VocabularyBoosting> boosting);
  // Ends a build without a session: clears the session when the build is current.
  void switchBiasingOff(std::int64_t generation, std::shared_ptr<const VocabularyBoosting::Models> models);

  std::unique_ptr<corvane::AsrManager> manager_;
  int decoderLayers_;
  std::shared_ptr<VocabularyBoosting> boosting_;

  mutable std::mutex lock_;  // guards the three fields below
  std::shared_ptr<const VocabularyBoosting::Session> session_;
  std::shared_ptr<const VocabularyBoosting::Models> ctcModels_;
  std::int64_t generation_ = 0;
};

}  // namespace vesk
