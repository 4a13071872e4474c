#include "Corvane/TTS/PocketTTS/SentencePieceTokenizer.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>

#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane {

namespace {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// A scalar that is composed as it stands and cannot combine with a neighbour, so text
// made only of such scalars is already in NFC. Everything below U+0300 is.
bool staysComposed(UChar32 scalar) {
  return scalar < 0x300 ||
         (u_getIntPropertyValue(scalar, UCHAR_NFC_QUICK_CHECK) == UNORM_YES && u_getCombiningClass(scalar) == 0);
}

// Canonical composition (NFC), the form pieces are looked up in.
std::string composed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  bool stable = true;
  for (std::int32_t i = 0; i < length && stable;) {
    UChar32 scalar = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, scalar);
    stable = staysComposed(scalar);
  }
  if (stable) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString normalized = nfc->normalize(IcuStrings::fromUtf8(text), status);
  return U_FAILURE(status) ? std::string(text) : IcuStrings::toUtf8(normalized);
}

// The prepared text: "▁" in front and for every space, as UTF-8 with the byte offset of
// each scalar (and of the end), and for each position the number of scalars before it
// that are not `staysComposed`.
struct PreparedText {
  std::string utf8;
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> unstableBefore;

  explicit PreparedText(std::string_view text) {
    static constexpr std::string_view metaSpace = "\u2581";
    utf8.reserve(text.size() + 3);
    offsets.reserve(text.size() + 2);
    unstableBefore.reserve(text.size() + 2);
    std::size_t unstable = 0;
    const auto append = [&](UChar32 scalar) {
      offsets.push_back(utf8.size());
      unstableBefore.push_back(unstable);
      if (scalar == ' ') {
        utf8 += metaSpace;
        return;
      }
      char bytes[U8_MAX_LENGTH];
      std::int32_t length = 0;
      U8_APPEND_UNSAFE(bytes, length, scalar);
      utf8.append(bytes, static_cast<std::size_t>(length));
      unstable += staysComposed(scalar) ? 0 : 1;
    };
    append(' ');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
      UChar32 scalar = 0;
      U8_NEXT_OR_FFFD(bytes, i, length, scalar);
      append(scalar);
    }
    offsets.push_back(utf8.size());
    unstableBefore.push_back(unstable);
  }

  std::size_t count() const { return offsets.size() - 1; }
  std::string_view scalars(std::size_t start, std::size_t end) const {
    return std::string_view(utf8).substr(offsets[start], offsets[end] - offsets[start]);
  }
  bool isComposed(std::size_t start, std::size_t end) const { return unstableBefore[end] == unstableBefore[start]; }
};

}  // namespace

struct SentencePieceTokenizer::Table {
  std::vector<SentencePieceProto::Piece> pieces;
  // Keyed by the composed text; the later of canonically equal pieces wins.
  std::unordered_map<std::string, int, StringHash, std::equal_to<>> pieceToId;
  std::size_t maxPieceLength = 0;
  // The same keys as a byte trie, so that the pieces starting at one position are found
  // in one walk instead of one hash of every substring: node 0 is the root, edges are
  // keyed by node × 256 + byte, and `idAtNode` holds the piece ending at a node, or -1.
  std::unordered_map<std::uint64_t, std::uint32_t> edges;
  std::vector<int> idAtNode{-1};

  void insert(const std::string& key, int id) {
    pieceToId.insert_or_assign(key, id);
    std::uint32_t node = 0;
    for (const char byte : key) {
      const auto [edge, added] = edges.try_emplace(std::uint64_t{node} << 8 | static_cast<std::uint8_t>(byte),
                                                   static_cast<std::uint32_t>(idAtNode.size()));
      if (added) idAtNode.push_back(-1);
      node = edge->second;
    }
    idAtNode[node] = id;
  }
  // Follows `bytes` from `node`; false when the trie has no such path.
  bool walk(std::uint32_t& node, std::string_view bytes) const {
    for (const char byte : bytes) {
      const auto edge = edges.find(std::uint64_t{node} << 8 | static_cast<std::uint8_t>(byte));
      if (edge == edges.end()) return false;
      node = edge->second;
    }
    return true;
  }
  int find(std::string_view composedText) const {
    const auto found = pieceToId.find(composedText);
    return found == pieceToId.end() ? -1 : found->second;
  }
  int find(const PreparedText& text, std::size_t start, std::size_t end) const {
    const std::string_view scalars = text.scalars(start, end);
    return text.isComposed(start, end) ? find(scalars) : find(composed(scalars));
  }
  // Calls found(length, id) for every piece that the text matches from `start`, shortest
  // first, up to `maxPieceLength` scalars.
  template <class Found>
  void forEachPieceAt(const PreparedText& text, std::size_t start, Found&& found) const {
    const std::size_t end = std::min(start + maxPieceLength, text.count());
    std::uint32_t node = 0;
    bool onTrie = true;
    for (std::size_t stop = start + 1; stop <= end; ++stop) {
      if (!text.isComposed(start, stop)) {
        // Text that may change under composition is composed and looked up whole.
        if (const int id = find(composed(text.scalars(start, stop))); id >= 0) found(stop - start, id);
        continue;
      }
      onTrie = onTrie && walk(node, text.scalars(stop - 1, stop));
      if (!onTrie) {
        if (text.isComposed(start, end)) return;  // nothing longer can match
        continue;
      }
      if (idAtNode[node] >= 0) found(stop - start, idAtNode[node]);
    }
  }
  std::vector<int> viterbiDecode(const PreparedText& text) const;
  std::vector<int> fallbackEncode(const PreparedText& text) const;
};

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData) {
  auto table = std::make_shared<Table>();
  table->pieces = SentencePieceProto::parse(modelData);
  table->pieceToId.reserve(table->pieces.size());
  for (std::size_t id = 0; id < table->pieces.size(); ++id) {
    const std::string& text = table->pieces[id].piece;
    table->insert(composed(text), static_cast<int>(id));
    const auto scalars = static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char byte) { return !U8_IS_TRAIL(static_cast<std::uint8_t>(byte)); }));
    table->maxPieceLength = std::max(table->maxPieceLength, scalars);
  }
  table_ = std::move(table);
}

const std::vector<SentencePieceProto::Piece>& SentencePieceTokenizer::pieces() const { return table_->pieces; }

std::size_t SentencePieceTokenizer::maxPieceLength() const { return table_->maxPieceLength; }

int SentencePieceTokenizer::pieceId(std::string_view text) const { return table_->find(composed(text)); }

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
  if (text.empty()) return {};
  return table_->viterbiDecode(PreparedText(text));
}

std::vector<int> SentencePieceTokenizer::Table::viterbiDecode(const PreparedText& text) const {
  struct Back {
    int id = -1;
    std::size_t start = 0;
  };
  constexpr float unreached = -std::numeric_limits<float>::infinity();
  const std::size_t n = text.count();
  std::vector<float> best(n + 1, unreached);
  std::vector<Back> back(n + 1);
  best[0] = 0.0f;
  for (std::size_t start = 0; start < n; ++start) {
    if (!(best[start] > unreached)) continue;  // also skips NaN
    forEachPieceAt(text, start, [&](std::size_t length, int id) {
      // Strictly greater: on equal totals the earliest start, the longest last piece, stays.
      const float candidate = pieces[static_cast<std::size_t>(id)].score + best[start];
      if (candidate > best[start + length]) {
        best[start + length] = candidate;
        back[start + length] = {id, start};
      }
    });
  }
  if (!(best[n] > unreached)) return fallbackEncode(text);
  std::vector<int> ids;
  for (std::size_t position = n; position > 0; position = back[position].start) ids.push_back(back[position].id);
  std::reverse(ids.begin(), ids.end());
  return ids;
}

std::vector<int> SentencePieceTokenizer::Table::fallbackEncode(const PreparedText& text) const {
  std::vector<int> ids;
  for (std::size_t position = 0; position < text.count(); ++position) {
    if (const int id = find(text, position, position + 1); id >= 0) ids.push_back(id);
  }
  return ids;
}

}  // namespace corvane
