#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

const AppLogger& arpaLogger() {
  static const AppLogger instance("ARPALanguageModel");
  return instance;
}

// The most an ARPA file may hold: a language model is model data.
constexpr std::uint64_t maxFileBytes = platform::system::ReadLimit::modelData;
// The most a line may hold: an entry is a number, one or two words and a number. A longer
// line is no entry; it is skipped as it passes, never held whole.
constexpr std::size_t maxLineBytes = std::size_t{1} << 20;
// What a warning quotes of a line.
constexpr std::size_t excerptBytes = 64;
// The header's line of how many bigrams the file holds.
constexpr std::string_view bigramCountPrefix = "ngram 2=";

// A line for a log message: whole when short, otherwise its first characters (up to
// excerptBytes, never a character cut in two, nor past a byte that is no UTF-8) and its
// length. `line` may be only the start of a line of `lineBytes`.
std::string excerpt(std::string_view line, std::size_t lineBytes) {
  if (lineBytes <= excerptBytes) return std::string(line);
  std::size_t end = 0;
  pieceText::forEachScalar(line.substr(0, excerptBytes), [&](int32_t scalar, int32_t, int32_t next) {
    if (scalar < 0) return false;
    end = static_cast<std::size_t>(next);
    return true;
  });
  return std::string(line.substr(0, end)) + "… (" + std::to_string(lineBytes) + " bytes)";
}

// Lines cut from the file as it is read, 64 KiB at a time, each byte looked at once. Only
// a regular file of at most maxFileBytes is read (a FIFO would block the open, a device
// never end), and only what it held when it was opened. Throws ARPAError::cannotOpen with
// the platform's sentence for why.
class ARPALineReader {
 public:
  // Valid until the next line is asked for.
  struct Line {
    enum class Kind { text, notUtf8, tooLong };
    Kind kind;
    std::string_view text;  // trimmed; for tooLong, the line's first excerptBytes
    std::size_t bytes;      // the line's length, its line feed not counted
  };

  explicit ARPALineReader(const std::filesystem::path& path) : path_(path) {
    auto opened = platform::system::RegularFile::open(path);
    if (!opened) refuse(opened.error());
    // Refused with its size before a byte is read.
    if (opened->size() > maxFileBytes) refuse(opened->readAll(maxFileBytes).error());
    left_ = opened->size();
    file_.emplace(std::move(*opened));
  }

  // The next line; nothing at the end of the file.
  std::optional<Line> next() {
    while (true) {
      const std::size_t lineFeed = buffer_.find('\n', scanned_);
      if (lineFeed != std::string::npos) {
        const Line line = take(lineFeed);
        consumed_ = scanned_ = lineFeed + 1;
        return line;
      }
      scanned_ = buffer_.size();
      if (!dropping_ && buffer_.size() - consumed_ > maxLineBytes) {
        dropping_ = true;
        droppedStart_ = buffer_.substr(consumed_, excerptBytes);
        droppedBytes_ = 0;
      }
      if (dropping_) {
        droppedBytes_ += buffer_.size() - consumed_;
        buffer_.clear();
        consumed_ = scanned_ = 0;
      } else if (consumed_ > 0) {
        buffer_.erase(0, consumed_);
        scanned_ -= consumed_;
        consumed_ = 0;
      }
      if (eof_) break;
      readChunk();
    }
    if (dropping_) return take(buffer_.size());
    if (consumed_ >= buffer_.size()) return std::nullopt;
    const Line line = take(buffer_.size());
    consumed_ = scanned_ = buffer_.size();  // emptied at the next call, after the line's use
    return line;
  }

 private:
  static constexpr std::size_t chunkSize = 65536;

  [[noreturn]] void refuse(const platform::system::FileError& error) const {
    throw ARPAError::cannotOpen(path_.string(), platform::system::fileErrorText(path_, error));
  }

  void readChunk() {
    char chunk[chunkSize];
    const auto read =
        file_->readAt(offset_, chunk, static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, left_)));
    if (!read) refuse(read.error());
    if (*read == 0) {  // the end, or a file cut short since it was opened
      eof_ = true;
      return;
    }
    buffer_.append(chunk, *read);
    offset_ += *read;
    left_ -= *read;
  }

  // The line that ends at `end` of the buffer.
  Line take(std::size_t end) {
    const std::string_view bytes = std::string_view(buffer_).substr(consumed_, end - consumed_);
    if (dropping_) {
      dropping_ = false;
      return {Line::Kind::tooLong, droppedStart_, droppedBytes_ + bytes.size()};
    }
    if (bytes.size() > maxLineBytes) return {Line::Kind::tooLong, bytes.substr(0, excerptBytes), bytes.size()};
    if (!StringUtils::isValidUtf8(bytes)) return {Line::Kind::notUtf8, {}, bytes.size()};
    return {Line::Kind::text, StringUtils::trimmedWhitespaceAndNewlines(bytes), bytes.size()};
  }

  std::filesystem::path path_;
  std::optional<platform::system::RegularFile> file_;
  std::uint64_t offset_ = 0;
  std::uint64_t left_ = 0;  // bytes of the file as it was opened not read yet
  std::string buffer_;
  std::size_t consumed_ = 0;  // where the next line starts in the buffer
  std::size_t scanned_ = 0;   // how far the buffer is known to hold no line feed
  bool eof_ = false;
  bool dropping_ = false;  // the line being read has passed maxLineBytes
  std::string droppedStart_;
  std::size_t droppedBytes_ = 0;
};

// The first fields of an entry line, as many as an entry uses: runs of tabs and spaces
// separate them.
class EntryFields {
 public:
  explicit EntryFields(std::string_view line) {
    std::size_t position = 0;
    while (count_ < held_.size()) {
      while (position < line.size() && isSeparator(line[position])) ++position;
      if (position == line.size()) break;
      const std::size_t begin = position;
      while (position < line.size() && !isSeparator(line[position])) ++position;
      held_[count_++] = line.substr(begin, position - begin);
    }
  }

  // How many fields the line has, counted up to the most an entry uses.
  std::size_t count() const { return count_; }
  std::string_view operator[](std::size_t index) const { return held_[index]; }

  // The back-off in field `index`: 0 when there is no such field or it is no number.
  float backoffAt(std::size_t index) const {
    if (count_ <= index) return 0;
    return StringUtils::parseCFloat(held_[index]).value_or(0.0f) * ARPALanguageModel::log10ToNat;
  }

 private:
  static bool isSeparator(char c) { return c == ' ' || c == '\t'; }

  // The probability, the two words of a bigram and its back-off.
  std::array<std::string_view, 4> held_;
  std::size_t count_ = 0;
};

// The first few malformed lines are told one by one, the rest counted in one warning that
// names the file: a file of a million such lines writes a dozen lines, not a million.
class MalformedLineWarnings {
 public:
  // `line` may be only the start of a line of `lineBytes`.
  void skip(std::string_view line, std::size_t lineBytes) {
    if (++skipped_ <= toldOneByOne) arpaLogger().warning("Skipping malformed ARPA line: " + excerpt(line, lineBytes));
  }

  void finish(const std::filesystem::path& file) const {
    if (skipped_ <= toldOneByOne) return;
    arpaLogger().warning("Skipped " + std::to_string(skipped_ - toldOneByOne) + " more malformed ARPA lines of " +
                         file.string() + " (" + std::to_string(skipped_) + " in all)");
  }

 private:
  static constexpr std::size_t toldOneByOne = 10;
  std::size_t skipped_ = 0;
};

// Word numbers fit 32 bits and never make the bigram table's empty key: a file holds
// fewer words than half its bytes. Where a word's bytes begin among all the words' fits 32
// bits too: each word is kept once, and its bytes are in the file.
static_assert(maxFileBytes / 2 < (std::uint64_t{1} << 32) - 1);
static_assert(maxFileBytes <= std::numeric_limits<std::uint32_t>::max());

}  // namespace

ARPAError ARPAError::cannotOpen(std::string path, const std::string& why) {
  std::string description = "Cannot open ARPA file: " + path + ". " + why + ".";
  return {Kind::cannotOpen, std::move(path), std::move(description)};
}

ARPAError ARPAError::invalidText(std::string path, std::int64_t lineNumber) {
  std::string description = "ARPA file " + path + " is not UTF-8 text at line " + std::to_string(lineNumber);
  return {Kind::invalidText, std::move(path), std::move(description)};
}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& from) {
  ARPALineReader reader(from);
  ARPALanguageModel model;
  MalformedLineWarnings malformed;
  enum class Section { other, unigrams, bigrams } section = Section::other;
  // The bigrams read since the last were put in the table.
  std::vector<BigramTable::Slot> bigrams;
  std::string previousFirst;
  std::uint32_t previousFirstNumber = 0;
  std::int64_t lineNumber = 0;
  while (auto read = reader.next()) {
    ++lineNumber;
    if (read->kind == ARPALineReader::Line::Kind::notUtf8) {
      malformed.finish(from);
      throw ARPAError::invalidText(from.string(), lineNumber);
    }
    if (read->kind == ARPALineReader::Line::Kind::tooLong) {
      malformed.skip(read->text, read->bytes);
      continue;
    }
    const std::string_view line = read->text;
    if (line.empty() || line.starts_with("\\data\\")) continue;
    if (line == "\\end\\") break;
    if (line.starts_with('\\')) {
      section = line == "\\1-grams:" ? Section::unigrams : line == "\\2-grams:" ? Section::bigrams : Section::other;
      continue;
    }
    if (line.starts_with("ngram ")) {
      if (line.starts_with(bigramCountPrefix)) {
        const auto count = StringUtils::parseDecimalInteger(line.substr(bigramCountPrefix.size()));
        if (count && *count > 0) model.bigrams_.expect(static_cast<std::size_t>(*count));
      }
      continue;
    }
    const EntryFields fields(line);
    const std::optional<float> probability = fields.count() == 0 ? std::nullopt : StringUtils::parseCFloat(fields[0]);
    if (!probability) {
      malformed.skip(line, line.size());
      continue;
    }
    const float logProb = *probability * log10ToNat;
    if (section == Section::unigrams && fields.count() >= 2) {
      const std::uint32_t word = model.words_.intern(fields[1]);
      if (word >= model.unigrams_.size()) model.unigrams_.resize(word + 1);
      std::optional<Entry>& unigram = model.unigrams_[word];
      if (!unigram) ++model.unigramCount_;
      unigram = Entry{logProb, fields.backoffAt(2)};
    } else if (section == Section::bigrams && fields.count() >= 3) {
      // A toolkit writes a word's bigrams one after the other: its number is looked up once.
      if (fields[1] != previousFirst) {
        previousFirst = fields[1];
        previousFirstNumber = model.words_.intern(fields[1]);
      }
      bigrams.push_back(
          {bigramKey(previousFirstNumber, model.words_.intern(fields[2])), Entry{logProb, fields.backoffAt(3)}});
      if (bigrams.size() == BigramTable::batch) {
        model.bigrams_.insertOrAssign(bigrams);
        bigrams.clear();
      }
    }
  }
  malformed.finish(from);
  model.bigrams_.insertOrAssign(bigrams);
  return model;
}

std::optional<std::uint32_t> ARPALanguageModel::WordTable::find(std::string_view word) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slotOf(word, hashOf(word))];
  if (slot.numberPlusOne == 0) return std::nullopt;
  return slot.numberPlusOne - 1;
}

std::uint32_t ARPALanguageModel::WordTable::intern(std::string_view word) {
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  const std::uint32_t hash = hashOf(word);
  Slot& slot = slots_[slotOf(word, hash)];
  if (slot.numberPlusOne == 0) {
    slot = {hash, static_cast<std::uint32_t>(++size_), static_cast<std::uint32_t>(bytes_.size()),
            static_cast<std::uint32_t>(word.size())};
    bytes_.append(word);
  }
  return slot.numberPlusOne - 1;
}

std::uint32_t ARPALanguageModel::WordTable::hashOf(std::string_view word) {
  const std::size_t hash = std::hash<std::string_view>{}(word);
  return static_cast<std::uint32_t>(hash ^ hash >> 32);
}

std::size_t ARPALanguageModel::WordTable::slotOf(std::string_view word, std::uint32_t hash) const {
  for (std::size_t at = homeOf(hash);; at = at + 1 == slots_.size() ? 0 : at + 1) {
    const Slot& slot = slots_[at];
    if (slot.numberPlusOne == 0) return at;
    if (slot.hash == hash && slot.bytes == word.size() &&
        std::memcmp(bytes_.data() + slot.begin, word.data(), word.size()) == 0)
      return at;
  }
}

void ARPALanguageModel::WordTable::grow() {
  const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
  for (const Slot& slot : old) {
    if (slot.numberPlusOne == 0) continue;
    std::size_t at = homeOf(slot.hash);
    while (slots_[at].numberPlusOne != 0) at = at + 1 == slots_.size() ? 0 : at + 1;
    slots_[at] = slot;
  }
}

void ARPALanguageModel::BigramTable::insertOrAssign(std::span<const Slot> read) {
  if ((size_ + read.size()) * 4 > slots_.size() * 3) growFor(size_ + read.size());
  constexpr std::size_t ahead = 16;
  for (std::size_t index = 0; index < read.size(); ++index) {
    if (index + ahead < read.size()) __builtin_prefetch(&slots_[homeOf(read[index + ahead].key)], 1);
    Slot& slot = slots_[slotOf(read[index].key)];
    if (slot.key == emptyKey) ++size_;
    slot = read[index];
  }
}

// A key's home grows with its hash, whatever the slots' count: the old slots are read and
// the new ones written nearly in order.
void ARPALanguageModel::BigramTable::growFor(std::size_t count) {
  std::size_t capacity = std::max<std::size_t>(16, slots_.size());
  if (expected_ >= count && expected_ / 2 <= count) {
    capacity = std::max<std::size_t>(16, expected_ + expected_ / 2);  // two thirds full once all are in
  } else {
    while (count * 4 > capacity * 3) capacity *= 2;
  }
  const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity, Slot{emptyKey, {}}));
  for (const Slot& slot : old) {
    if (slot.key != emptyKey) slots_[slotOf(slot.key)] = slot;
  }
}

const ARPALanguageModel::Entry* ARPALanguageModel::BigramTable::find(std::uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slotOf(key)];
  return slot.key == key ? &slot.entry : nullptr;
}

// A Fibonacci hash scaled to the slots' count.
std::size_t ARPALanguageModel::BigramTable::homeOf(std::uint64_t key) const {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(key * 0x9E3779B97F4A7C15u) * slots_.size()) >> 64);
}

// Linear probing from the key's home.
std::size_t ARPALanguageModel::BigramTable::slotOf(std::uint64_t key) const {
  for (std::size_t at = homeOf(key);; at = at + 1 == slots_.size() ? 0 : at + 1) {
    if (slots_[at].key == key || slots_[at].key == emptyKey) return at;
  }
}

std::optional<ARPALanguageModel::Entry> ARPALanguageModel::unigram(std::string_view word) const {
  const auto number = words_.find(word);
  return number ? unigramOf(*number) : std::nullopt;
}

std::optional<ARPALanguageModel::Entry> ARPALanguageModel::bigram(std::string_view first,
                                                                  std::string_view second) const {
  const auto before = words_.find(first);
  const auto after = before ? words_.find(second) : std::nullopt;
  if (!after) return std::nullopt;
  const Entry* found = bigrams_.find(bigramKey(*before, *after));
  return found ? std::optional<Entry>(*found) : std::nullopt;
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
  const auto current = words_.find(word);
  float backoff = 0;
  if (prev) {
    if (const auto history = words_.find(*prev)) {
      if (current) {
        if (const Entry* found = bigrams_.find(bigramKey(*history, *current))) return found->logProb;
      }
      if (const auto unigram = unigramOf(*history)) backoff = unigram->backoff;
    }
  }
  const auto unigram = current ? unigramOf(*current) : std::nullopt;
  return backoff + (unigram ? unigram->logProb : unkLogProb);
}

}  // namespace corvane
