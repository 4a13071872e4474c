#include "apps/Vesk/dictation/PendingDictations.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"
#include "platform/system/ByteCountText.hpp"
#include "platform/system/RegularFile.hpp"

namespace vesk {

namespace fs = std::filesystem;
using platform::system::byteCountText;
using platform::system::byteCountTexts;
using platform::system::RegularFile;

namespace {

std::optional<PendingDictation> parseLine(std::string_view line, std::string& error) {
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded()) {
    error = "not JSON";
    return std::nullopt;
  }
  const auto text = [&](const char* key) -> const std::string* {
    const auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  const auto optionalText = [&](const char* key, std::optional<std::string>& into) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
  };
  PendingDictation dictation;
  const auto* raw = json.is_object() ? text("rawText") : nullptr;
  const auto* started = raw ? text("startedAt") : nullptr;
  const auto* ended = raw ? text("endedAt") : nullptr;
  const auto duration = json.is_object() ? json.find("durationMs") : json.end();
  // A count of milliseconds beyond the signed 64-bit range is no duration this
  // program wrote.
  const bool durationFits =
      duration != json.end() &&
      (duration->is_number_unsigned() ? duration->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()
                                      : duration->is_number_integer());
  if (raw == nullptr || started == nullptr || ended == nullptr || !durationFits ||
      !optionalText("cleanedText", dictation.cleanedText) || !optionalText("appContext", dictation.appContext)) {
    error = "not a dictation";
    return std::nullopt;
  }
  dictation.rawText = *raw;
  dictation.startedAt = *started;
  dictation.endedAt = *ended;
  dictation.durationMs = duration->get<std::int64_t>();
  return dictation;
}

// Hands each line of `file` to `take`: its text and length, the text only when the
// line is at most `maxLineBytes` long (a longer one is read past, never held, and a
// hole in it skipped: zeros hold no line end). The reason when a read fails.
template <typename Take>
std::optional<std::string> forEachLine(const RegularFile& file, std::size_t maxLineBytes, Take&& take) {
  std::string line;
  std::uint64_t length = 0;
  std::vector<char> buffer(1 << 16);
  for (std::uint64_t offset = 0;;) {
    const auto read = file.readAt(offset, buffer.data(), buffer.size());
    if (!read) return read.error().reason;
    if (*read == 0) break;
    offset += *read;
    for (std::string_view chunk(buffer.data(), *read); !chunk.empty();) {
      const auto end = chunk.find('\n');
      const auto part = chunk.substr(0, end);
      length += part.size();
      if (length <= maxLineBytes) line.append(part);
      if (end == std::string_view::npos) break;
      take(std::string_view(line), length);
      line.clear();
      length = 0;
      chunk.remove_prefix(end + 1);
    }
    if (length > maxLineBytes) {
      const auto data = file.dataFrom(offset);
      length += data - offset;
      offset = data;
    }
  }
  if (length > 0) take(std::string_view(line), length);
  return std::nullopt;
}

// A name beside `file` that nothing has yet: "pending-dictations.damaged-20260101T120000Z.jsonl".
fs::path setAsideName(const fs::path& file) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::error_code ignored;
  for (int attempt = 1;; ++attempt) {
    const auto suffix = attempt == 1 ? std::string() : "-" + std::to_string(attempt);
    auto candidate = file.parent_path() / ("pending-dictations.damaged-" + std::string(stamp) + suffix + ".jsonl");
    if (!fs::exists(fs::symlink_status(candidate, ignored))) return candidate;
  }
}

bool fitsALine(const std::string& line) { return line.size() <= PendingDictations::maxLineBytes; }

}  // namespace

// Every field of a kept dictation, hashed as the store's records are (hashRecord).
inline auto recordFields(const PendingDictation& dictation) {
  return std::tie(dictation.rawText, dictation.cleanedText, dictation.appContext, dictation.startedAt,
                  dictation.endedAt, dictation.durationMs);
}

std::size_t PendingDictationHash::operator()(const PendingDictation& dictation) const { return hashRecord(dictation); }

PendingDictations::PendingDictations(fs::path folder, fs::path fallbackFolder)
    : folders_{std::move(folder), std::move(fallbackFolder)} {}

std::string PendingDictations::line(const PendingDictation& dictation) {
  nlohmann::ordered_json json;
  json["rawText"] = dictation.rawText;
  json["cleanedText"] = dictation.cleanedText ? nlohmann::ordered_json(*dictation.cleanedText) : nullptr;
  json["appContext"] = dictation.appContext ? nlohmann::ordered_json(*dictation.appContext) : nullptr;
  json["startedAt"] = dictation.startedAt;
  json["endedAt"] = dictation.endedAt;
  json["durationMs"] = dictation.durationMs;
  // A text that is not UTF-8 keeps what can be kept rather than failing the whole file.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> PendingDictations::load() {
  std::vector<std::string> warnings;
  std::size_t filesRead = 0;
  for (std::size_t folder = 0; folder < 2; ++folder) {
    const auto before = entries_.size();
    auto more = loadFrom(folder);
    if (entries_.size() > before) ++filesRead;
    warnings.insert(warnings.end(), more.begin(), more.end());
  }
  // Both files exist only when removing one failed: the same dictation counts once.
  // The set holds the positions of the dictations kept so far (moved to the front).
  const auto hashAt = [&](std::size_t at) { return PendingDictationHash()(entries_[at]); };
  const auto sameAt = [&](std::size_t a, std::size_t b) { return entries_[a] == entries_[b]; };
  std::unordered_set<std::size_t, decltype(hashAt), decltype(sameAt)> kept(entries_.size(), hashAt, sameAt);
  for (std::size_t at = 0; at < entries_.size(); ++at) {
    if (kept.contains(at)) continue;
    const auto to = kept.size();
    if (to != at) entries_[to] = std::move(entries_[at]);
    kept.insert(to);
  }
  entries_.resize(kept.size());
  std::ranges::stable_sort(entries_, {}, &PendingDictation::startedAt);
  // One whole file holds them all: what is kept next is appended to it.
  inStep_ = filesRead == 1 && setAside_.empty();
  return warnings;
}

std::vector<std::string> PendingDictations::loadFrom(std::size_t folder) {
  const fs::path file = folders_[folder] / fileName;
  const auto opened = RegularFile::open(file);
  if (!opened && opened.error().kind == platform::system::FileError::Kind::missing) return {};

  std::string damage;
  std::size_t readable = 0;
  std::vector<std::size_t> badLines;
  std::string firstError;
  std::size_t lineCount = 0;
  const auto take = [&](std::string_view text, std::uint64_t length) {
    ++lineCount;
    std::string error;
    if (length > maxLineBytes) {
      const auto [size, limit] = byteCountTexts(length, maxLineBytes);
      error = "it holds " + size + ", more than the " + limit + " a line may hold";
    } else if (text.find_first_not_of(" \t\r") == std::string_view::npos) {
      return;
    } else if (auto dictation = parseLine(text, error)) {
      entries_.push_back(std::move(*dictation));
      ++readable;
      return;
    }
    if (badLines.empty()) firstError = error;
    badLines.push_back(lineCount);
  };
  if (!opened) {
    damage = opened.error().reason;
  } else if (auto failure = forEachLine(*opened, maxLineBytes, take)) {
    damage = *failure + " after line " + std::to_string(lineCount);
  } else if (badLines.empty()) {
    if (readable > 0) savedAt_ = file;
    return {};
  } else if (badLines.size() == 1) {
    damage =
        "line " + std::to_string(badLines[0]) + " of " + std::to_string(lineCount) + " cannot be read: " + firstError;
  } else {
    damage = std::to_string(badLines.size()) + " of its " + std::to_string(lineCount) +
             " lines cannot be read, the first line " + std::to_string(badLines[0]) + ": " + firstError;
  }

  const std::string kept = "the " + std::to_string(readable) + " dictation(s) that could be read in it are kept.";
  const fs::path aside = setAsideName(file);
  std::error_code error;
  fs::rename(file, aside, error);
  if (error) {
    unusable_[folder] = true;
    setAside_.push_back(file);
    return {"WARNING: " + file.string() + " is damaged (" + damage + ") — it cannot be set aside (" + error.message() +
            "), so it stays as it is and nothing more is written there; " + kept};
  }
  setAside_.push_back(aside);
  if (readable > 0) savedAt_ = aside;
  return {"WARNING: " + file.string() + " is damaged (" + damage + ") — set aside as " + aside.string() +
          " to be recovered by hand; " + kept};
}

void PendingDictations::removeFirst(std::size_t count) {
  removeIf([&](std::size_t index, const PendingDictation&) { return index < count; });
}

void PendingDictations::removeIf(const std::function<bool(std::size_t, const PendingDictation&)>& remove) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < entries_.size(); ++at) {
    if (remove(at, entries_[at])) {
      if (tooLong_ > 0 && !fitsALine(line(entries_[at]))) --tooLong_;
      continue;
    }
    if (kept != at) entries_[kept] = std::move(entries_[at]);
    ++kept;
  }
  // The file still lists them until it is written again.
  if (kept < entries_.size()) inStep_ = false;
  entries_.resize(kept);
}

bool PendingDictations::add(PendingDictation dictation) {
  const auto text = line(dictation);
  entries_.push_back(std::move(dictation));
  if (!fitsALine(text)) {
    ++tooLong_;
    return inStep_ ? tidy() : save();
  }
  if (inStep_ && append(text + "\n")) return tidy();
  return save();
}

bool PendingDictations::append(const std::string& text) {
  auto file = RegularFile::open(savedAt_, true);
  if (!file) return false;
  // A file that does not end its last line (written by hand) gets the line end first.
  char last = '\n';
  if (file->size() > 0 && !file->readAt(file->size() - 1, &last, 1)) return false;
  return file->append(last == '\n' ? text : "\n" + text).has_value();
}

bool PendingDictations::removeIn(std::size_t folder, std::string& errors) {
  if (unusable_[folder]) return true;
  const fs::path file = folders_[folder] / fileName;
  std::error_code error;
  // A read-only folder refuses even to remove what is not there.
  if (fs::symlink_status(file, error).type() == fs::file_type::not_found) return true;
  if (fs::remove(file, error) || !error) return true;
  errors += (errors.empty() ? "" : "; ") + file.string() + " cannot be removed: " + error.message();
  return false;
}

bool PendingDictations::tidy() {
  std::string errors;
  for (std::size_t folder = 0; folder < 2; ++folder) {
    if (leftover_[folder]) leftover_[folder] = !removeIn(folder, errors);
  }
  if (tooLong_ > 0) {
    errors += (errors.empty() ? "" : "; ") + std::to_string(tooLong_) + " dictation(s) too long for a line of " +
              fileName + " (more than " + byteCountText(maxLineBytes) + ")";
  }
  saveError_ = errors;
  return errors.empty();
}

std::size_t PendingDictations::inMemoryOnly() const { return savedAt_.empty() ? entries_.size() : tooLong_; }

bool PendingDictations::inFile(const PendingDictation& dictation) const {
  return !savedAt_.empty() && fitsALine(line(dictation));
}

bool PendingDictations::save() {
  if (entries_.empty()) {
    savedAt_.clear();
    inStep_ = false;
    leftover_[0] = leftover_[1] = true;
    return tidy();
  }
  std::string text;
  tooLong_ = 0;
  for (const auto& dictation : entries_) {
    const auto written = line(dictation);
    if (fitsALine(written)) {
      text += written + "\n";
    } else {
      ++tooLong_;
    }
  }
  std::string errors;
  for (std::size_t folder = 0; folder < 2; ++folder) {
    const fs::path file = folders_[folder] / fileName;
    if (unusable_[folder]) continue;
    std::error_code error;
    fs::create_directories(folders_[folder], error);
    if (!error) {
      if (auto written = platform::system::replaceFileContent(file, text); written) {
        savedAt_ = file;
        inStep_ = true;
        leftover_[folder] = false;
        leftover_[1 - folder] = true;
        return tidy();
      } else {
        error = written.error();
      }
    }
    errors += (errors.empty() ? "" : "; ") + file.string() + ": " + error.message();
  }
  // The files there are (older lists) stay: they are all that holds those dictations.
  savedAt_.clear();
  inStep_ = false;
  saveError_ = errors;
  return false;
}

}  // namespace vesk
