/*
 * Loads and writes the segmenter's score tables and uses them to cut text into words. The tables
 * are parsed byte by byte from little-endian data and kept as doubles, with emissions keyed by the
 * UTF-8 form of one code point. Segmentation fills a grid of best scores per character and tag,
 * remembers which tag each score came from, walks back from the best final tag, and cuts after
 * each end or single tag. Decoding only reads the tables, and its working arrays are local to the
 * call.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

constexpr int kBegin = 0, kMiddle = 1, kEnd = 2, kSingle = 3;

// Builds the bits from the highest byte down, so the result does not depend on the host's byte
// order: 00 00 80 3F becomes 0x3F800000, which is 1.0. The caller must guarantee four bytes from
// `at`.
float readFloat(std::string_view bytes, std::size_t at) {
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Narrows to 32 bits first, because the files store floats. Values that came from such a file were
// widened exactly, so they are written back with the same value.
void writeFloat(std::string& out, double value) {
  const auto narrowed = static_cast<float>(value);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &narrowed, sizeof bits);
  for (int i = 0; i < 4; ++i) out += static_cast<char>(bits >> (8 * i) & 0xFF);
}

void writeU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// The append macro does no range check, so the code point must already be a valid scalar value;
// four bytes are then always enough. U+4F60 gives E4 BD A0.
std::string utf8Of(std::uint32_t codePoint) {
  char buffer[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(codePoint));
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string name) {
  // Built before the return, since `name` is moved from there.
  std::string description = "Jieba HMM table " + name + " is truncated";
  return {Kind::truncated, std::move(name), std::move(description)};
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string name, long expected,
                                                                               long actual) {
  std::string description = "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                            std::to_string(expected);
  return {Kind::wrongSize, std::move(name), std::move(description)};
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
  if (startData.size() != 16) throw LoadError::wrongSize("start", 16, static_cast<long>(startData.size()));
  if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, static_cast<long>(transData.size()));
  // Empty emission data passes this check and gives an empty table, which makes every character an
  // unknown one.
  if (emitData.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
  for (std::size_t s = 0; s < 4; ++s) start_[s] = readFloat(startData, 4 * s);
  for (std::size_t from = 0; from < 4; ++from) {
    // Row-major offsets: from end (2) to single (3) is read at byte 16 * 2 + 4 * 3 = 44.
    for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = readFloat(transData, 16 * from + 4 * to);
  }
  for (std::size_t at = 0; at < emitData.size(); at += 20) {
    std::uint32_t codePoint = 0;
    for (int i = 3; i >= 0; --i) {
      codePoint = codePoint << 8 | static_cast<unsigned char>(emitData[at + static_cast<std::size_t>(i)]);
    }
    // Rejecting surrogates and values above 0x10FFFF here is what allows utf8Of to encode without
    // checks. A bad record abandons the whole load; 0xD800 is reported as "emit codepoint U+d800".
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      std::ostringstream name;
      name << "emit codepoint U+" << std::hex << codePoint;
      throw LoadError::truncated(name.str());
    }
    Scores row{};
    for (std::size_t s = 0; s < 4; ++s) row[s] = readFloat(emitData, at + 4 + 4 * s);
    emit_[utf8Of(codePoint)] = row;
  }
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans,
                                               std::unordered_map<std::string, Scores> emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
  const auto read = [&](std::string_view name) {
    return StringUtils::readWholeFile(directory / name, platform::system::ReadLimit::vocabulary);
  };
  const std::string start = read(VaroreDezConstants::jiebaHmmStartFile);
  const std::string trans = read(VaroreDezConstants::jiebaHmmTransFile);
  const std::string emit = read(VaroreDezConstants::jiebaHmmEmitFile);
  // The constructor copies the numbers out of these buffers, so the strings need to live only
  // until it returns.
  return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
  Encoded out;
  for (const double score : start_) writeFloat(out.start, score);
  for (const auto& row : trans_) {
    for (const double score : row) writeFloat(out.trans, score);
  }
  // The map has no fixed iteration order, so rows are collected and sorted to give a stable file
  // layout. They point into `emit_`, which does not change during this call.
  std::vector<std::pair<std::uint32_t, const Scores*>> rows;
  for (const auto& [character, scores] : emit_) {
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(character.data(), at, static_cast<int32_t>(character.size()), c);
    // U8_NEXT returns a negative value for ill-formed UTF-8; the clamp turns that into code point
    // 0 before the unsigned cast.
    rows.emplace_back(static_cast<std::uint32_t>(std::max<UChar32>(c, 0)), &scores);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [codePoint, scores] : rows) {
    writeU32(out.emit, codePoint);
    for (const double score : *scores) writeFloat(out.emit, score);
  }
  return out;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
  return segment(StringUtils::characters(text));
}

std::vector<std::string> MandarinJiebaHmm::segment(const std::vector<std::string>& characters) const {
  const std::size_t n = characters.size();
  if (n == 0) return {};
  // A lone character is a word whatever its scores, so the tables are not consulted.
  if (n == 1) return {characters[0]};
  // Allowed predecessors of each state, in the order that wins ties.
  static constexpr std::array<std::array<int, 2>, 4> kPredecessors = {{
      {kEnd, kSingle},    // begin
      {kMiddle, kBegin},  // middle
      {kBegin, kMiddle},  // end
      {kSingle, kEnd},    // single
  }};
  constexpr double kNegativeInfinity = -std::numeric_limits<double>::infinity();
  const auto& emit = tables_.emit();
  const MandarinJiebaHmmTables::Scores unknown = {
      MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
      MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
  // Returns a reference either into the table or to the local `unknown` row; both outlive the
  // loops below.
  const auto emissionOf = [&](std::size_t t) -> const MandarinJiebaHmmTables::Scores& {
    // Keys are single code points, so a cluster of several never matches.
    const auto found = emit.find(characters[t]);
    return found == emit.end() ? unknown : found->second;
  };
  std::vector<std::array<double, 4>> score(n);
  std::vector<std::array<int, 4>> from(n);
  // A text cannot open inside or at the end of a word, so middle and end stay at minus infinity
  // for the first character, and no sum can lift them from there.
  score[0].fill(kNegativeInfinity);
  from[0].fill(0);
  const auto& first = emissionOf(0);
  for (const int s : {kBegin, kSingle})
    score[0][static_cast<std::size_t>(s)] =
        tables_.start()[static_cast<std::size_t>(s)] + first[static_cast<std::size_t>(s)];
  for (std::size_t t = 1; t < n; ++t) {
    const auto& emission = emissionOf(t);
    for (std::size_t s = 0; s < 4; ++s) {
      double best = kNegativeInfinity;
      int bestFrom = kPredecessors[s][0];
      for (const int p : kPredecessors[s]) {
        // Transitions are read as [previous][current]. For the second character, end can be
        // reached only through begin, because middle is still minus infinity; two characters with
        // finite scores therefore become either one word (begin, end) or two (single, single).
        const double candidate =
            emission[s] + (score[t - 1][static_cast<std::size_t>(p)] + tables_.trans()[static_cast<std::size_t>(p)][s]);
        // The strict comparison keeps the first listed predecessor on a tie, and also when both
        // candidates are minus infinity.
        if (candidate > best) {
          best = candidate;
          bestFrom = p;
        }
      }
      score[t][s] = best;
      from[t][s] = bestFrom;
    }
  }
  std::vector<int> states(n);
  // Begin and middle are not considered for the last character, because they would leave a word
  // open. A tie goes to end.
  states[n - 1] = score[n - 1][kSingle] > score[n - 1][kEnd] ? kSingle : kEnd;
  // Each step reads the tag already chosen at t, so the walk must run backwards. Stopping at 1
  // keeps the unsigned index from wrapping.
  for (std::size_t t = n - 1; t >= 1; --t) states[t - 1] = from[t][static_cast<std::size_t>(states[t])];
  std::vector<std::string> words;
  std::string pending;
  for (std::size_t t = 0; t < n; ++t) {
    pending += characters[t];
    // The tags begin, end, single over three characters give a two-character word and then a
    // one-character word. The exchange empties `pending` for the next word.
    if (states[t] == kEnd || states[t] == kSingle) words.push_back(std::exchange(pending, {}));
  }
  if (!pending.empty()) words.push_back(std::move(pending));
  return words;
}

}  // namespace corvane
