#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/FamilyError.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

// The nine languages of the byte-level word model, with their model codes.
class MultilingualG2PLanguage {
 public:
  enum class Case {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese
  };

  constexpr MultilingualG2PLanguage(Case value) : value_(value) {}

  // "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"; nothing else.
  static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view code);
  // By the first two characters of a Kokoro voice name: af/am American English, bf/bm
  // British English, ef/em Spanish, ff/fm French, hf/hm Hindi, if/im Italian, jf/jm
  // Japanese, pf/pm Brazilian Portuguese, zf/zm Mandarin.
  static std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);
  static const std::vector<MultilingualG2PLanguage>& allCases();

  Case value() const { return value_; }
  std::string_view charsiuCode() const;
  // "<" code ">: ", written before the word.
  std::string prefix() const;

  bool operator==(const MultilingualG2PLanguage& other) const { return value_ == other.value_; }

 private:
  Case value_;
};

enum class MultilingualG2PErrorKind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

// "Failed to load multilingual G2P CoreML model: <message>", "Multilingual G2P encoder
// prediction failed.", "Multilingual G2P decoder prediction failed."
std::string describe(MultilingualG2PErrorKind kind, const std::string& message);

class MultilingualG2PError : public FamilyError<MultilingualG2PErrorKind> {
  using FamilyError::FamilyError;

 public:
  static MultilingualG2PError modelLoadFailed(std::string message) {
    return {Kind::modelLoadFailed, std::move(message)};
  }
  static MultilingualG2PError encoderPredictionFailed() { return {Kind::encoderPredictionFailed}; }
  static MultilingualG2PError decoderPredictionFailed() { return {Kind::decoderPredictionFailed}; }
};

// A byte-level encoder-decoder (ByT5 kind): "<code>: word" goes in as UTF-8 bytes (id =
// byte + 3) and the pronunciation comes back byte by byte, decoded greedily from the start
// id 0 until the end id 1, at most 128 bytes. Its models lie in
// `TtsCacheDirectory::ensure() / "Models" / "kokoro"`: "MultilingualG2PEncoder.mlmodelc"
// ("input_ids", "attention_mask" → "last_hidden_state") and "MultilingualG2PDecoder.mlmodelc"
// ("decoder_input_ids", "encoder_hidden_states", "encoder_attention_mask" → "logits"),
// loaded on the CPU. Calls run one at a time.
class MultilingualG2PModel {
 public:
  static MultilingualG2PModel& shared();

  MultilingualG2PModel();
  ~MultilingualG2PModel();
  MultilingualG2PModel(const MultilingualG2PModel&) = delete;
  MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

  // The pronunciation's characters (blanks left out), or nothing when the model writes no
  // valid UTF-8 or nothing at all. Throws MultilingualG2PError when the models are missing
  // (whatever the environment: never an empty pronunciation) or a prediction fails.
  std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);
  // Loads both models now; throws their errors, DownloadError::incompatibleModel for a
  // model without the tensors the decoding uses (G2PModels::multilingualPlan).
  void ensureModelsAvailable();

 private:
  void loadLocked();

  std::mutex lock_;
  AppLogger logger_;
  std::shared_ptr<platform::ml::MLModel> encoder_, decoder_;
};

}  // namespace corvane
