#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

// The phoneme vocabulary of one model folder ("vocab.json": a JSON object of phoneme
// character → id) and the encoder of a phoneme string into the ids of one synthesis.
// Characters are extended grapheme clusters compared in composed form (NFC), so a
// precomposed letter and its decomposed spelling are one key. Immutable.
class VaroreDezVocab {
 public:
  // Keyed by the character's NFC spelling.
  using Map = std::unordered_map<std::string, std::int32_t>;

  explicit VaroreDezVocab(Map map) : map_(std::move(map)) {}

  // Keeps each member whose name is one character and whose value is a number that is
  // exactly a 32-bit integer (5.0 counts; 5.5, texts, arrays, objects, null and integers
  // outside the range are skipped). Throws VaroreDezError.vocabMissing when no file is
  // there, std::runtime_error when it cannot be read, nlohmann::json::parse_error when it is
  // not JSON (a bare number, text or literal included) and VaroreDezError.vocabParseFailed
  // ("expected top-level JSON object") for any other top level.
  static VaroreDezVocab load(const std::filesystem::path& location);

  // The ids of one synthesis: 0, the id of each known character in order (unknown ones
  // are skipped silently), 0. Throws VaroreDezError.phonemeSequenceTooLong for more than
  // 510 characters, before any lookup.
  std::vector<std::int32_t> encode(std::string_view phonemes) const;

  const Map& map() const { return map_; }

  // The key of one character: its NFC spelling.
  static std::string key(std::string_view character);

 private:
  Map map_;
};

}  // namespace corvane
