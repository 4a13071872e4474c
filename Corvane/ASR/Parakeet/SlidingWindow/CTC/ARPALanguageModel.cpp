#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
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
  struct Line {
    enum class Kind { text, notUtf8, tooLong };
    Kind kind;
    std::string text;   // trimmed; for tooLong, the line's first excerptBytes
    std::size_t bytes;  // the line's length, its line feed not counted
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
        Line line = take(lineFeed);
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
    Line line = take(buffer_.size());
    buffer_.clear();
    consumed_ = scanned_ = 0;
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
      return {Line::Kind::tooLong, std::move(droppedStart_), droppedBytes_ + bytes.size()};
    }
    if (bytes.size() > maxLineBytes)
      return {Line::Kind::tooLong, std::string(bytes.substr(0, excerptBytes)), bytes.size()};
    bool valid = true;
    pieceText::forEachScalar(bytes, [&](int32_t scalar, int32_t, int32_t) {
      valid = scalar >= 0;
      return valid;
    });
    if (!valid) return {Line::Kind::notUtf8, {}, bytes.size()};
    return {Line::Kind::text, pieceText::trimWhitespaceAndNewlines(bytes), bytes.size()};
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

// The fields of an entry line: runs of tabs and spaces separate them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> found;
  std::size_t position = 0;
  while (position < line.size()) {
    const std::size_t begin = line.find_first_not_of(" \t", position);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
    found.push_back(line.substr(begin, end - begin));
    position = end;
  }
  return found;
}

float backoffAt(const std::vector<std::string_view>& parts, std::size_t index) {
  if (parts.size() <= index) return 0;
  return StringUtils::parseCFloat(parts[index]).value_or(0.0f) * ARPALanguageModel::log10ToNat;
}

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
// fewer words than half its bytes.
static_assert(maxFileBytes / 2 < (std::uint64_t{1} << 32) - 1);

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
  std::string section;
  std::string previousFirst;
  std::uint32_t previousFirstId = 0;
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
    const std::string& line = read->text;
    if (line.empty() || line.starts_with("\\data\\")) continue;
    if (line == "\\end\\") break;
    if (line.starts_with('\\')) {
      section = line;
      continue;
    }
    if (line.starts_with("ngram ")) continue;
    const std::vector<std::string_view> parts = fields(line);
    const std::optional<float> probability = parts.empty() ? std::nullopt : StringUtils::parseCFloat(parts[0]);
    if (!probability) {
      malformed.skip(line, line.size());
      continue;
    }
    const float logProb = *probability * log10ToNat;
    if (section == "\\1-grams:" && parts.size() >= 2) {
      std::optional<Entry>& unigram = model.unigrams_[model.intern(parts[1])];
      if (!unigram) ++model.unigramCount_;
      unigram = Entry{logProb, backoffAt(parts, 2)};
    } else if (section == "\\2-grams:" && parts.size() >= 3) {
      // A toolkit writes a word's bigrams one after the other: its number is looked up once.
      if (parts[1] != previousFirst) {
        previousFirst = parts[1];
        previousFirstId = model.intern(parts[1]);
      }
      model.bigrams_.insertOrAssign(bigramKey(previousFirstId, model.intern(parts[2])),
                                    Entry{logProb, backoffAt(parts, 3)});
    }
  }
  malformed.finish(from);
  return model;
}

void ARPALanguageModel::BigramTable::insertOrAssign(std::uint64_t key, Entry entry) {
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  Slot& slot = slots_[slotOf(key)];
  if (slot.key == emptyKey) {
    slot.key = key;
    ++size_;
  }
  slot.entry = entry;
}

const ARPALanguageModel::Entry* ARPALanguageModel::BigramTable::find(std::uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slotOf(key)];
  return slot.key == key ? &slot.entry : nullptr;
}

// The key's slot, or the empty one where it would go: linear probing from a Fibonacci hash.
std::size_t ARPALanguageModel::BigramTable::slotOf(std::uint64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> shift_);; at = (at + 1) & mask) {
    if (slots_[at].key == key || slots_[at].key == emptyKey) return at;
  }
}

void ARPALanguageModel::BigramTable::grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, 2 * slots_.size()), Slot{emptyKey, {}}));
  shift_ = 64 - std::countr_zero(slots_.size());
  for (const Slot& slot : old) {
    if (slot.key != emptyKey) slots_[slotOf(slot.key)] = slot;
  }
}

std::optional<std::uint32_t> ARPALanguageModel::find(const std::string& word) const {
  const auto found = words_.find(word);
  if (found == words_.end()) return std::nullopt;
  return found->second;
}

std::uint32_t ARPALanguageModel::intern(std::string_view word) {
  const auto [found, added] = words_.try_emplace(std::string(word), static_cast<std::uint32_t>(words_.size()));
  if (added) unigrams_.emplace_back();
  return found->second;
}

std::optional<ARPALanguageModel::Entry> ARPALanguageModel::unigram(std::string_view word) const {
  const auto id = find(std::string(word));
  return id ? unigrams_[*id] : std::nullopt;
}

std::optional<ARPALanguageModel::Entry> ARPALanguageModel::bigram(std::string_view first,
                                                                  std::string_view second) const {
  const auto before = find(std::string(first));
  const auto after = before ? find(std::string(second)) : std::nullopt;
  if (!after) return std::nullopt;
  const Entry* found = bigrams_.find(bigramKey(*before, *after));
  return found ? std::optional<Entry>(*found) : std::nullopt;
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
  const auto current = find(word);
  float backoff = 0;
  if (prev) {
    if (const auto history = find(*prev)) {
      if (current) {
        if (const Entry* found = bigrams_.find(bigramKey(*history, *current))) return found->logProb;
      }
      if (unigrams_[*history]) backoff = unigrams_[*history]->backoff;
    }
  }
  return backoff + (current && unigrams_[*current] ? unigrams_[*current]->logProb : unkLogProb);
}

}  // namespace corvane
