/*
 * Loads a map from single phoneme characters to ids out of a JSON file and encodes phoneme text
 * with it, putting a marker id at each end. Both directions split text with graphemeClusters and
 * spell the result through utf8, which is what makes a loaded key and a looked-up character match.
 * Unsuitable members and unknown characters are passed over silently; a bad file or an overlong
 * text throws.
 */
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezVocab.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

std::optional<std::int32_t> exactInt32(const nlohmann::json& value) {
  // A double holds both 32-bit limits exactly, so one pair of bounds serves the integer and the
  // floating-point checks.
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  if (value.is_number_integer()) {
    // Large unsigned values need their own branch: read as int64_t, 18446744073709551615 would
    // wrap to -1 and pass the range check.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(highest)) return std::nullopt;
      return static_cast<std::int32_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < lowest || number > highest) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The range is tested before the cast, which is undefined for values that do not fit, and the
    // negated form also refuses NaN. 5.5 truncates to 5, differs from itself and is refused.
    if (!(number >= lowest && number <= highest) || std::trunc(number) != number) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  return std::nullopt;
}

std::string utf8(const std::u16string& character) {
  return IcuStrings::toUtf8(icu::UnicodeString(character.data(), static_cast<int32_t>(character.size())));
}

}  // namespace

std::string VaroreDezVocab::key(std::string_view character) {
  const std::vector<std::u16string> clusters = StringUtils::graphemeClusters(character);
  // Empty text or several characters come back unchanged, without normalization.
  if (clusters.size() != 1) return std::string(character);
  return utf8(clusters.front());
}

VaroreDezVocab VaroreDezVocab::load(const std::filesystem::path& location) {
  std::error_code error;
  if (!std::filesystem::exists(location, error)) throw VaroreDezError::vocabMissing(location);
  const std::string bytes = StringUtils::readWholeFile(location, platform::system::ReadLimit::vocabulary);
  // Only the top level's members are read: a nested array or object is never built, so no
  // nesting depth in the file can exhaust the stack.
  const auto onlyTopLevel = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens =
        event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
    // The outermost container opens at depth 0 and is kept; in {"a": {"b": 1}} the inner object
    // opens at depth 1 and is discarded.
    return !(opens && depth >= 1);
  };
  const nlohmann::json document = nlohmann::json::parse(bytes, onlyTopLevel);
  // The document must be an array or an object: a bare number, text or literal is not one.
  if (!document.is_structured())
    throw nlohmann::json::parse_error::create(101, 1, "a vocabulary is a JSON object or array, not a fragment",
                                              static_cast<const nlohmann::json*>(nullptr));
  if (!document.is_object()) throw VaroreDezError::vocabParseFailed(location, "expected top-level JSON object");
  Map map;
  map.reserve(document.size());
  for (const auto& [name, value] : document.items()) {
    if (StringUtils::characterCount(name) != 1) continue;
    // Two spellings of one character share a key, so the member visited later replaces the earlier
    // id.
    if (const auto id = exactInt32(value)) map[key(name)] = *id;
  }
  return VaroreDezVocab(std::move(map));
}

std::vector<std::int32_t> VaroreDezVocab::encode(std::string_view phonemes) const {
  const std::vector<std::u16string> characters = StringUtils::graphemeClusters(phonemes);
  // The limit counts characters before unknown ones are dropped, so the result never exceeds 512
  // ids, markers included.
  if (characters.size() > static_cast<std::size_t>(VaroreDezConstants::maxPhonemeLength))
    throw VaroreDezError::phonemeSequenceTooLong(static_cast<std::int64_t>(characters.size()));
  std::vector<std::int32_t> ids;
  ids.reserve(characters.size() + 2);
  ids.push_back(VaroreDezConstants::bosTokenId);
  for (const std::u16string& character : characters) {
    // Finds only composed spellings, so a map handed to the constructor must be keyed as key()
    // does.
    const auto found = map_.find(utf8(character));
    if (found != map_.end()) ids.push_back(found->second);
  }
  ids.push_back(VaroreDezConstants::eosTokenId);
  return ids;
}

}  // namespace corvane
