#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Corvane/TTS/PocketTTS/SentencePieceTokenizer.hpp"

namespace corvane {

// What a language pack holds beside its models: the constants the models do not contain
// and the text tokenizer.
struct PocketTtsConstantsBundle {
  std::vector<float> bosEmbedding;                   // latentDim (32) values
  std::vector<float> textEmbedTable;                 // rows of embeddingDim (1024) values, row i for token i
  SentencePieceTokenizer tokenizer;                  // from "tokenizer.model"
  std::optional<std::vector<float>> bosBeforeVoice;  // embeddingDim values; older packs lack it
};

enum class PocketTtsConstantsLoadErrorKind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };
std::string describe(PocketTtsConstantsLoadErrorKind kind, const std::string& message);

// Reads a language pack's "constants_bin" folder: the constant float files, the tokenizer
// model and the preset voices' safetensors files. Everything read is checked; every
// rejection names the file and the fault. No state: callers cache what they load.
namespace PocketTtsConstantsLoader {

class LoadError : public FamilyError<PocketTtsConstantsLoadErrorKind> {
  using FamilyError::FamilyError;

 public:
  // `file`, when given, is named in the description beside the payload.
  static LoadError fileNotFound(std::string name, const std::filesystem::path& file = {});
  static LoadError invalidSize(std::string message, std::int64_t expected, std::int64_t actual,
                               const std::filesystem::path& file = {});
  static LoadError malformed(std::string message, const std::filesystem::path& file = {});
  static LoadError tokenizerLoadFailed(std::string description, const std::filesystem::path& file = {});

  // For invalidSize; 0 for the other cases.
  std::int64_t expected() const { return expected_; }
  std::int64_t actual() const { return actual_; }

 private:
  std::int64_t expected_ = 0;
  std::int64_t actual_ = 0;
};

// One tensor of a safetensors header, its bytes checked to lie inside the file.
struct SafetensorsTensor {
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::int64_t byteOffset = 0;  // absolute: 8 + header length + begin
  std::int64_t byteCount = 0;   // end - begin
};

// Reads `<languageRoot>/constants_bin`: "bos_emb.bin" (32 floats), "text_embed_table.bin"
// (whole rows of 1024 floats), "tokenizer.model" (tokenizerLoadFailed with the tokenizer's
// description when it is refused) and, when present, "bos_before_voice.bin" (1024 floats).
// Throws LoadError, or std::runtime_error naming a file that exists but cannot be read.
PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);

// The preset voice `<languageRoot>/constants_bin/<name>.safetensors`, where the name keeps
// only its letters, numbers and underscores. Throws LoadError.fileNotFound for a name with
// nothing left ("invalid voice name: <name>") or a missing file ("<clean name>.safetensors"),
// and the file's faults as loadVoiceSnapshot does.
PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& languageRoot);

// The name's letters, numbers (in the Unicode sense) and underscores, in order.
std::string cleanVoiceName(std::string_view name);

// The layer caches and offsets of a voice file; `voiceName` labels the messages, and every
// LoadError names the file. Only a regular file is read (anything else fails with the
// platform's std::runtime_error sentence saying what it is), and only one of at most the
// size the deepest model's caches take (invalidSize "too large" before a byte is read).
// Refused before any cache is copied: more layers than the deepest model has (invalidSize,
// expected 24). Then a cache holding NaN or an infinity is malformed, naming the layer and
// the value, and a layer's offset must lie from 0 to the cache's own length.
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file, const std::string& voiceName);

// The tensors of a safetensors file's header by name. Every message begins with
// `fileLabel` + ".safetensors: ", and names `file` when it is given. Offsets that are
// negative, not whole numbers in range, or that reach past the end of `contents` are
// refused; so is a header that nests deeper or holds more values than a voice header can
// (3 levels, 4096 values: reading stops there).
std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view contents, const std::string& fileLabel,
                                                          const std::filesystem::path& file = {});

}  // namespace PocketTtsConstantsLoader

}  // namespace corvane
