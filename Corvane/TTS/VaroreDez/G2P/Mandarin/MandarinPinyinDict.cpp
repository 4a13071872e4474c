/*
 * Decodes two binary dictionaries, each in one forward pass. A cursor moves from record to record,
 * and the shared reading-list decoder advances it past the list it has consumed, so the next
 * record starts where the last one ended. Lengths are compared with the bytes still left before
 * they are used, and the first mismatch throws. The finished maps then go to the constructor,
 * which derives the longest key length from them.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <algorithm>
#include <utility>

#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

// Reads n readings starting at `at`; `label` names the record kind in errors.
std::vector<std::string> readReadings(std::string_view bytes, std::size_t& at, unsigned count,
                                      const std::string& label) {
  std::vector<std::string> readings;
  readings.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    if (at >= bytes.size()) throw MandarinPinyinDict::LoadError::truncated(label + " pinyin");
    const auto length = static_cast<unsigned char>(bytes[at]);
    // The check above guarantees at < size, so this unsigned subtraction cannot wrap. A length
    // byte of 0 passes and yields an empty reading.
    if (bytes.size() - at - 1 < length) throw MandarinPinyinDict::LoadError::truncated(label + " pinyin payload");
    const std::string_view reading = bytes.substr(at + 1, length);
    if (!StringUtils::isValidUtf8(reading)) throw MandarinPinyinDict::LoadError::truncated(label + " pinyin utf8");
    readings.emplace_back(reading);
    at += 1 + length;
  }
  return readings;
}

// Starts at the highest byte and shifts it up: 2D 4E with width 2 gives 0x4E2D. There is no bounds
// check here, so the caller must first make sure that width bytes are left.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
  for (const auto& entry : phrases_) {
    maxPhraseCharCount_ = std::max(maxPhraseCharCount_, StringUtils::characterCount(entry.first));
  }
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
  Singles singles;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 5) throw LoadError::truncated("singles");
    const std::uint32_t codePoint = littleEndian(bytes, at, 4);
    const auto count = static_cast<unsigned char>(bytes[at + 4]);
    at += 5;
    singles[codePoint] = readReadings(bytes, at, count, "singles");
  }
  return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
  Phrases phrases;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 3) throw LoadError::truncated("phrases");
    const std::size_t keyLength = littleEndian(bytes, at, 2);
    // The + 1 reserves the count byte after the key: a key of 6 bytes needs 7 more bytes here.
    // Without it the read of the count could run past the end.
    if (bytes.size() - at - 2 < keyLength + 1) throw LoadError::truncated("phrases payload");
    const std::string_view key = bytes.substr(at + 2, keyLength);
    if (!StringUtils::isValidUtf8(key)) throw LoadError::truncated("phrases utf8");
    const auto count = static_cast<unsigned char>(bytes[at + 2 + keyLength]);
    // Skips two length bytes, the key and the count byte, so the cursor stands on the first
    // reading.
    at += 3 + keyLength;
    phrases[std::string(key)] = readReadings(bytes, at, count, "phrases");
  }
  return phrases;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
  Singles singles = parseSingles(StringUtils::readWholeFile(singlesURL, platform::system::ReadLimit::lexicon));
  Phrases phrases = parsePhrases(StringUtils::readWholeFile(phrasesURL, platform::system::ReadLimit::lexicon));
  return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace corvane
