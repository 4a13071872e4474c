#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/FamilyError.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

enum class G2PModelErrorKind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

// "Failed to load G2P g2p_vocab.json: <message>", "Failed to load G2P CoreML model: <message>",
// "G2P encoder prediction failed.", "G2P decoder prediction failed."
std::string describe(G2PModelErrorKind kind, const std::string& message);

class G2PModelError : public FamilyError<G2PModelErrorKind> {
  using FamilyError::FamilyError;

 public:
  static G2PModelError vocabLoadFailed(std::string message) { return {Kind::vocabLoadFailed, std::move(message)}; }
  static G2PModelError modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
  static G2PModelError encoderPredictionFailed() { return {Kind::encoderPredictionFailed}; }
  static G2PModelError decoderPredictionFailed() { return {Kind::decoderPredictionFailed}; }
};

// The English word model: an encoder-decoder that reads a word's letters and emits
// phoneme ids greedily, for words no lexicon knows. Its files lie in
// `TtsCacheDirectory::ensure() / "Models" / "kokoro"`: "g2p_vocab.json",
// "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc" (loaded on the CPU), placed there by the
// engines' downloaders. Calls run one at a time; engines share `shared()`.
//
// "g2p_vocab.json": {"grapheme_to_id": {"a": 4, ...} (one-character keys only),
// "id_to_phoneme": {"4": "æ", ...} (integer keys only), optional "bos_token_id",
// "eos_token_id", "unk_token_id" (defaults 1, 2, 3)}.
class G2PModel {
 public:
  static G2PModel& shared();

  // An empty instance; the engines use `shared()`, tests make their own.
  G2PModel();
  ~G2PModel();
  G2PModel(const G2PModel&) = delete;
  G2PModel& operator=(const G2PModel&) = delete;

  // The word's phoneme tokens, or nothing when the model emits no phoneme for it. Loads the
  // files first and throws when they do not load: a missing model is an error, never an
  // empty pronunciation (whatever the environment). Throws G2PModelError for prediction
  // failures.
  std::optional<std::vector<std::string>> phonemize(std::string_view word);

  // Loads the vocabulary and both models once; later calls do nothing. Throws
  // G2PModelError for missing files or a malformed vocabulary, DownloadError::incompatibleModel
  // for a model without the tensors the decoding uses (G2PModels::englishPlan), and the
  // reader's or the model runtime's own error otherwise. What loaded stays loaded when a
  // later step fails.
  void loadIfNeeded();
  // The same from another folder than the default one: an engine given its own models
  // directory fetches the files into `<directory>/kokoro` and loads them from there. A
  // model already loaded (from any folder) stays.
  void loadIfNeeded(const std::filesystem::path& folder);
  // The same; the engines call it while they initialize.
  void ensureModelsAvailable();

 private:
  void loadLocked(const std::filesystem::path& folder);

  std::mutex lock_;
  AppLogger logger_;
  std::optional<std::unordered_map<std::string, std::int64_t>> graphemeToId_;
  std::optional<std::unordered_map<std::int64_t, std::string>> idToPhoneme_;
  std::int64_t bosTokenId_ = 1, eosTokenId_ = 2, unkTokenId_ = 3;
  std::shared_ptr<platform::ml::MLModel> encoder_, decoder_;
};

}  // namespace corvane
