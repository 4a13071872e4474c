#include "apps/Vesk/dictation/PendingDictations.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/system/RegularFile.hpp"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Far more than any list of kept dictations; a larger file is not this program's.
constexpr std::uint64_t maxFileBytes = 64 << 20;

std::optional<PendingDictation> parseLine(const std::string& line, std::string& error) {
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
  if (raw == nullptr || started == nullptr || ended == nullptr || duration == json.end() ||
      !duration->is_number_integer() || !optionalText("cleanedText", dictation.cleanedText) ||
      !optionalText("appContext", dictation.appContext)) {
    error = "not a dictation";
    return std::nullopt;
  }
  dictation.rawText = *raw;
  dictation.startedAt = *started;
  dictation.endedAt = *ended;
  dictation.durationMs = duration->get<std::int64_t>();
  return dictation;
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

}  // namespace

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
  for (std::size_t folder = 0; folder < 2; ++folder) {
    auto more = loadFrom(folder);
    warnings.insert(warnings.end(), more.begin(), more.end());
  }
  // Both files exist only when removing one failed: the same dictation counts once.
  std::vector<PendingDictation> unique;
  for (auto& dictation : entries_) {
    if (std::ranges::find(unique, dictation) == unique.end()) unique.push_back(std::move(dictation));
  }
  std::ranges::stable_sort(unique, {}, &PendingDictation::startedAt);
  entries_ = std::move(unique);
  return warnings;
}

std::vector<std::string> PendingDictations::loadFrom(std::size_t folder) {
  const fs::path file = folders_[folder] / fileName;
  const auto content = platform::system::readRegularFile(file, maxFileBytes);
  if (!content && content.error().kind == platform::system::FileError::Kind::missing) return {};

  std::string damage;
  std::size_t readable = 0;
  if (!content) {
    damage = content.error().reason;
  } else {
    std::vector<std::size_t> badLines;
    std::string firstError;
    std::size_t lineCount = 0;
    for (std::size_t start = 0; start < content->size();) {
      auto end = content->find('\n', start);
      if (end == std::string::npos) end = content->size();
      const std::string line = content->substr(start, end - start);
      start = end + 1;
      ++lineCount;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::string error;
      if (auto dictation = parseLine(line, error)) {
        entries_.push_back(std::move(*dictation));
        ++readable;
      } else {
        if (badLines.empty()) firstError = error;
        badLines.push_back(lineCount);
      }
    }
    if (badLines.empty()) {
      if (readable > 0) savedAt_ = file;
      return {};
    }
    if (badLines.size() == 1) {
      damage =
          "line " + std::to_string(badLines[0]) + " of " + std::to_string(lineCount) + " cannot be read: " + firstError;
    } else {
      damage = std::to_string(badLines.size()) + " of its " + std::to_string(lineCount) +
               " lines cannot be read, the first line " + std::to_string(badLines[0]);
    }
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
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(std::min(count, entries_.size())));
}

bool PendingDictations::save() {
  std::error_code ignored;
  const auto removeIn = [&](std::size_t folder) {
    if (!unusable_[folder]) fs::remove(folders_[folder] / fileName, ignored);
  };
  if (entries_.empty()) {
    removeIn(0);
    removeIn(1);
    savedAt_.clear();
    saveError_.clear();
    return true;
  }
  std::string text;
  for (const auto& dictation : entries_) text += line(dictation) + "\n";
  std::string errors;
  for (std::size_t folder = 0; folder < 2; ++folder) {
    const fs::path file = folders_[folder] / fileName;
    if (unusable_[folder]) continue;
    std::error_code error;
    fs::create_directories(folders_[folder], error);
    if (!error) {
      if (auto written = platform::system::replaceFileContent(file, text); written) {
        removeIn(1 - folder);
        savedAt_ = file;
        saveError_.clear();
        return true;
      } else {
        error = written.error();
      }
    }
    errors += (errors.empty() ? "" : "; ") + file.string() + ": " + error.message();
  }
  saveError_ = errors;
  return false;
}

}  // namespace vesk
