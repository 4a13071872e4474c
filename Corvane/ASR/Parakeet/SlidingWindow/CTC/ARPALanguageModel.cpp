#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <cstdint>
#include <expected>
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

// Lines cut from the file as it is read, 64 KiB at a time. Only a regular file is
// read: a FIFO would block the open, a device never end.
class ARPALineReader {
 public:
  explicit ARPALineReader(const std::filesystem::path& path) : file_(platform::system::RegularFile::open(path)) {}
  bool isOpen() const { return file_.has_value(); }

  // The next line, trimmed; nothing at the end of the file. `valid` is false for a
  // line that is not UTF-8.
  std::optional<std::string> readLine(bool& valid) {
    while (true) {
      const std::size_t lineFeed = buffer_.find('\n', consumed_);
      if (lineFeed != std::string::npos) {
        std::string line = buffer_.substr(consumed_, lineFeed - consumed_);
        consumed_ = lineFeed + 1;
        return finished(std::move(line), valid);
      }
      if (eof_) break;
      buffer_.erase(0, consumed_);
      consumed_ = 0;
      char chunk[chunkSize];
      const std::size_t read = file_->readAt(offset_, chunk, chunkSize).value_or(0);
      if (read == 0) {
        eof_ = true;
      } else {
        buffer_.append(chunk, read);
        offset_ += read;
      }
    }
    if (consumed_ >= buffer_.size()) return std::nullopt;
    std::string line = buffer_.substr(consumed_);
    buffer_.clear();
    consumed_ = 0;
    return finished(std::move(line), valid);
  }

 private:
  static constexpr std::size_t chunkSize = 65536;

  static std::string finished(std::string line, bool& valid) {
    valid = true;
    pieceText::forEachScalar(line, [&](int32_t scalar, int32_t, int32_t) {
      valid = scalar >= 0;
      return valid;
    });
    return valid ? pieceText::trimWhitespaceAndNewlines(line) : std::string();
  }

  std::expected<platform::system::RegularFile, platform::system::FileError> file_;
  std::uint64_t offset_ = 0;
  std::string buffer_;
  std::size_t consumed_ = 0;
  bool eof_ = false;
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

}  // namespace

ARPAError ARPAError::cannotOpen(std::string path) {
  std::string description = "Cannot open ARPA file: " + path;
  return {Kind::cannotOpen, std::move(path), std::move(description)};
}

ARPAError ARPAError::invalidText(std::string path, std::int64_t lineNumber) {
  std::string description = "ARPA file " + path + " is not UTF-8 text at line " + std::to_string(lineNumber);
  return {Kind::invalidText, std::move(path), std::move(description)};
}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& from) {
  ARPALineReader reader(from);
  if (!reader.isOpen()) throw ARPAError::cannotOpen(from.string());
  ARPALanguageModel model;
  std::string section;
  std::int64_t lineNumber = 0;
  bool valid = true;
  while (auto line = reader.readLine(valid)) {
    ++lineNumber;
    if (!valid) throw ARPAError::invalidText(from.string(), lineNumber);
    if (line->empty() || line->starts_with("\\data\\")) continue;
    if (*line == "\\end\\") break;
    if (line->starts_with('\\')) {
      section = *line;
      continue;
    }
    if (line->starts_with("ngram ")) continue;
    const std::vector<std::string_view> parts = fields(*line);
    const std::optional<float> probability = parts.empty() ? std::nullopt : StringUtils::parseCFloat(parts[0]);
    if (!probability) {
      arpaLogger().warning("Skipping malformed ARPA line: " + *line);
      continue;
    }
    const float logProb = *probability * log10ToNat;
    if (section == "\\1-grams:" && parts.size() >= 2) {
      model.unigrams[std::string(parts[1])] = {logProb, backoffAt(parts, 2)};
    } else if (section == "\\2-grams:" && parts.size() >= 3) {
      model.bigrams[std::string(parts[1])][std::string(parts[2])] = {logProb, backoffAt(parts, 3)};
    }
  }
  return model;
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
  float backoff = 0;
  if (prev) {
    if (auto history = bigrams.find(*prev); history != bigrams.end()) {
      if (auto found = history->second.find(word); found != history->second.end()) return found->second.logProb;
    }
    if (auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
  }
  const auto unigram = unigrams.find(word);
  return backoff + (unigram == unigrams.end() ? unkLogProb : unigram->second.logProb);
}

}  // namespace corvane
