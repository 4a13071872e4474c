/*
 * Keeps dictations in memory and in a file of one JSON object per line, in the first of two
 * folders that can be written. load reads both folders' files, drops repeats and sorts by start;
 * add appends a line while the file matches the list, and otherwise save rewrites the whole file.
 * Removing changes memory only, so save must follow for the file to forget them. heldIn_ runs
 * parallel to entries_ and gives each dictation's file as an index into files_, or -1 when it is
 * in memory only. A damaged file is renamed aside rather than overwritten.
 */
#include "apps/Vesk/dictation/PendingDictations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

#include "apps/Vesk/VeskLog.hpp"
#include "platform/system/ByteCountText.hpp"
#include "platform/system/JsonDepth.hpp"
#include "platform/system/RegularFile.hpp"

namespace vesk {

namespace fs = std::filesystem;
using platform::system::byteCountText;
using platform::system::byteCountTexts;
using platform::system::forEachLine;
using platform::system::RegularFile;

namespace {

// A dictation's line is one object of six members, strings, nulls and a number: past this
// many JSON values a line is no dictation, and reading it stops there. Read whole, a line of
// "[[[…" as long as a line may be took 1.2 GB. A line of n bytes holds at most n values, so
// a line no longer than this is read as it stands, as quickly as ever.
constexpr std::size_t maxLineValues = 65536;

// The line's JSON; none, with `error` said, when it is no JSON or holds more than a dictation.
std::optional<nlohmann::json> lineJson(std::string_view line, std::string& error) {
  using platform::system::JsonReadOutcome;
  if (line.size() <= maxLineValues) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded()) error = "not JSON";
    return json.is_discarded() ? std::nullopt : std::optional(std::move(json));
  }
  auto read = platform::system::readJsonWithinDepth<nlohmann::json>(line, false, maxLineValues);
  if (read.outcome == JsonReadOutcome::parsed) return std::move(read.value);
  const bool json = read.outcome != JsonReadOutcome::invalid && read.outcome != JsonReadOutcome::numberTooLarge;
  error = json ? "not a dictation" : "not JSON";
  return std::nullopt;
}

// Reads one line strictly: rawText, startedAt and endedAt must be strings and durationMs a whole
// number, while cleanedText and appContext may be null or absent. Members with other names are
// ignored.
std::optional<PendingDictation> parseLine(std::string_view line, std::string& error) {
  const auto read = lineJson(line, error);
  if (!read) return std::nullopt;
  const nlohmann::json& json = *read;
  // The pointer leads into the parsed JSON, so it is good only while that lives; the strings are
  // copied at the end.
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
  // 1500 passes and 1500.5 does not. 9223372036854775807 is the largest that fits; one more is
  // read as unsigned and refused here, where the conversion below would wrap it.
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

// A name beside `file` that nothing has yet: "pending-dictations.damaged-20260101T120000Z.jsonl".
fs::path setAsideName(const fs::path& file) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::error_code ignored;
  // A second file set aside within the same second ends in "-2", the next in "-3".
  for (int attempt = 1;; ++attempt) {
    const auto suffix = attempt == 1 ? std::string() : "-" + std::to_string(attempt);
    auto candidate = file.parent_path() / ("pending-dictations.damaged-" + std::string(stamp) + suffix + ".jsonl");
    // The link itself is looked at, not its target, so a dangling link also counts as a name
    // taken.
    if (!fs::exists(fs::symlink_status(candidate, ignored))) return candidate;
  }
}

bool fitsALine(const std::string& line) { return line.size() <= PendingDictations::maxLineBytes; }

// The positions in [begin, end) of `entries` of the first copy of each dictation, in order.
std::vector<std::size_t> distinctPositions(const std::vector<PendingDictation>& entries, std::size_t begin,
                                           std::size_t end) {
  const auto hashAt = [&](std::size_t at) { return std::hash<PendingDictation>()(entries[at]); };
  const auto sameAt = [&](std::size_t a, std::size_t b) { return entries[a] == entries[b]; };
  std::unordered_set<std::size_t, decltype(hashAt), decltype(sameAt)> seen(end - begin, hashAt, sameAt);
  std::vector<std::size_t> first;
  for (std::size_t at = begin; at < end; ++at) {
    if (seen.insert(at).second) first.push_back(at);
  }
  return first;
}

// "a FIFO", "a link to /dev/zero, a character device": what stands at `file`, which
// is no regular file.
std::string whatStandsAt(const fs::path& file) {
  // stat follows a link, so the type is that of the target; a link that leads nowhere gives "not a
  // file". The link itself is told apart below.
  struct stat target {};
  const std::string type =
      ::stat(file.c_str(), &target) == 0 ? platform::system::fileTypeText(target.st_mode) : std::string("not a file");
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(file, error))) return type;
  return "a link to " + fs::read_symlink(file, error).string() + ", " + type;
}

}  // namespace

PendingDictations::PendingDictations(fs::path folder, fs::path fallbackFolder)
    : folders_{std::move(folder), std::move(fallbackFolder)} {}

// The members keep this order and an absent text is written as null, which parseExactLine relies
// on when it compares text. Line breaks inside a dictation are escaped, so one dictation stays one
// line.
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
    // Counts files that gave at least one dictation, not files that were merely there.
    if (entries_.size() > before) ++filesRead;
    warnings.insert(warnings.end(), more.begin(), more.end());
  }
  // Both files exist only when removing one failed: the same dictation counts once,
  // where it was found first.
  const auto kept = distinctPositions(entries_, 0, entries_.size());
  std::vector<PendingDictation> distinct;
  std::vector<int> heldIn;
  distinct.reserve(kept.size());
  heldIn.reserve(kept.size());
  // Moving out is fine because each position comes up once and entries_ is cleared below.
  for (const auto at : kept) {
    distinct.push_back(std::move(entries_[at]));
    heldIn.push_back(heldIn_[at]);
  }
  // Positions are sorted rather than dictations, so that entries_ and heldIn_ can be put in the
  // same new order.
  std::vector<std::size_t> order(distinct.size());
  for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
  // The start times are compared as text, which is time order as long as they share one format and
  // zone. Equal ones keep the order in which they were found.
  std::ranges::stable_sort(order, {}, [&](std::size_t at) -> const std::string& { return distinct[at].startedAt; });
  entries_.clear();
  heldIn_.clear();
  for (const auto at : order) {
    entries_.push_back(std::move(distinct[at]));
    heldIn_.push_back(heldIn[at]);
  }
  // One whole file holds them all: what is kept next is appended to it.
  inStep_ = filesRead == 1 && setAside_.empty();
  return warnings;
}

// Adds one folder's readable dictations to entries_ and returns a warning when its file is damaged
// or is no regular file. A missing file is normal and gives none.
std::vector<std::string> PendingDictations::loadFrom(std::size_t folder) {
  const fs::path file = folders_[folder] / fileName;
  const auto opened = RegularFile::open(file);
  if (!opened && opened.error().kind == platform::system::FileError::Kind::missing) return {};
  if (!opened && opened.error().kind == platform::system::FileError::Kind::notRegular) {
    // Nothing Vesk wrote: not read, not moved, and nothing written over it.
    unusable_[folder] = true;
    leftAlone_.push_back(file.string() + " is " + whatStandsAt(file));
    return {"WARNING: " + leftAlone_.back() +
            ", not a file of kept dictations: Vesk leaves it as it is and keeps no dictations beside it."};
  }

  const int place = placeOf(file);
  // Marks where this file's dictations begin, so that the count of repeats and the change of place
  // below leave those of the other folder alone.
  const std::size_t first = entries_.size();
  std::string damage;
  std::size_t readable = 0;
  std::vector<std::size_t> badLines;
  std::string firstError;
  std::size_t lineCount = 0;
  // Takes one line. A line over the limit is refused by its length without being parsed, and a
  // blank one is passed over but still counted, so the line numbers in the warning match the file.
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
      heldIn_.push_back(place);
      ++readable;
      return;
    }
    if (badLines.empty()) firstError = error;
    badLines.push_back(lineCount);
  };
  if (!opened) {
    // A file that cannot be opened is treated as damaged too, and goes on to be set aside.
    damage = opened.error().reason;
  } else if (auto failure = forEachLine(*opened, maxLineBytes, take)) {
    // The lines read before the failure stay in entries_.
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

  // Lines that repeat a dictation keep it once.
  const auto dictations = distinctPositions(entries_, first, entries_.size()).size();
  const std::string kept =
      readable == dictations
          ? "the " + std::to_string(dictations) + " dictation(s) that could be read in it are kept."
          : "the " + std::to_string(dictations) + " different dictation(s) that could be read in it (in " +
                std::to_string(readable) + " lines: a dictation written more than once is kept once) are kept.";
  const fs::path aside = setAsideName(file);
  std::error_code error;
  fs::rename(file, aside, error);
  if (error) {
    // The flag keeps save from writing over the file and removeIn from deleting it. Its dictations
    // still count as held there, since the file stays in place.
    unusable_[folder] = true;
    setAside_.push_back(file);
    return {"WARNING: " + file.string() + " is damaged (" + damage + ") — it cannot be set aside (" + error.message() +
            "), so it stays as it is and nothing more is written there; " + kept};
  }
  setAside_.push_back(aside);
  // These dictations now stand in the renamed file, so whereHeld must name that one.
  std::fill(heldIn_.begin() + static_cast<std::ptrdiff_t>(first), heldIn_.end(), placeOf(aside));
  if (readable > 0) savedAt_ = aside;
  return {"WARNING: " + file.string() + " is damaged (" + damage + ") — set aside as " + aside.string() +
          " to be recovered by hand; " + kept};
}

// Gives the file's index in files_, adding it when new. Entries are only appended there, so the
// indices kept in heldIn_ stay valid.
int PendingDictations::placeOf(const fs::path& file) {
  const auto found = std::ranges::find(files_, file);
  if (found != files_.end()) return static_cast<int>(found - files_.begin());
  files_.push_back(file);
  return static_cast<int>(files_.size() - 1);
}

// Counts, file by file, where the first `count` dictations are held; an empty path stands for
// memory only. With heldIn_ 0, 0, -1 and a count of 3, the result is the first file with 2 and the
// empty path with 1. A count beyond the list is cut to its size.
std::vector<std::pair<fs::path, std::size_t>> PendingDictations::whereHeld(std::size_t count) const {
  std::vector<std::pair<fs::path, std::size_t>> places;
  for (std::size_t at = 0; at < std::min(count, entries_.size()); ++at) {
    const auto file = heldIn_[at] < 0 ? fs::path() : files_[static_cast<std::size_t>(heldIn_[at])];
    const auto known = std::ranges::find(places, file, &std::pair<fs::path, std::size_t>::first);
    if (known != places.end()) {
      ++known->second;
    } else {
      places.emplace_back(file, 1);
    }
  }
  return places;
}

void PendingDictations::removeFirst(std::size_t count) {
  removeIf([&](std::size_t index, const PendingDictation&) { return index < count; });
}

// Closes the gaps in place in a single pass, moving entries_ and heldIn_ alike. From A, B, C
// without B, C moves to position 1 and both lists shrink to 2. `remove` gets each dictation's
// position from before the removal, which removeFirst depends on. Nothing is written here.
void PendingDictations::removeIf(const std::function<bool(std::size_t, const PendingDictation&)>& remove) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < entries_.size(); ++at) {
    if (remove(at, entries_[at])) {
      // The line is only built again when some dictation is known to be too long, which spares the
      // work in the usual case.
      if (tooLong_ > 0 && !fitsALine(line(entries_[at]))) --tooLong_;
      continue;
    }
    if (kept != at) {
      entries_[kept] = std::move(entries_[at]);
      heldIn_[kept] = heldIn_[at];
    }
    ++kept;
  }
  // The file still lists them until it is written again.
  if (kept < entries_.size()) inStep_ = false;
  entries_.resize(kept);
  heldIn_.resize(kept);
}

// The dictation stays in entries_ whatever happens to the file. False means that something is
// still wrong on disk, as saveError_ tells.
bool PendingDictations::add(PendingDictation dictation) {
  const auto text = line(dictation);
  entries_.push_back(std::move(dictation));
  // Held in memory only until a write has succeeded.
  heldIn_.push_back(-1);
  if (!fitsALine(text)) {
    ++tooLong_;
    // A dictation too long for a line is not appended. With the file in step there is nothing to
    // write, and tidy reports it; otherwise save writes the others and counts the long ones anew.
    return inStep_ ? tidy() : save();
  }
  // A failed append goes on to save, which writes the whole list afresh and so does not depend on
  // what the append left behind.
  if (inStep_ && append(text + "\n")) {
    heldIn_.back() = placeOf(savedAt_);
    return tidy();
  }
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

// True means that nothing is left to do in that folder. An unusable folder counts as done, because
// what stands there must not be touched.
bool PendingDictations::removeIn(std::size_t folder, std::string& errors) {
  if (unusable_[folder]) return true;
  const fs::path file = folders_[folder] / fileName;
  std::error_code error;
  // A read-only folder refuses even to remove what is not there.
  if (fs::symlink_status(file, error).type() == fs::file_type::not_found) return true;
  // remove also returns false without an error when the file has gone in the meantime, which is as
  // good as removed.
  if (fs::remove(file, error) || !error) return true;
  errors += (errors.empty() ? "" : "; ") + file.string() + " cannot be removed: " + error.message();
  return false;
}

// Finishes every successful write: removes out-of-date files and sets saveError_, which an empty
// text clears.
bool PendingDictations::tidy() {
  std::string errors;
  for (std::size_t folder = 0; folder < 2; ++folder) {
    // The mark stays when the removal fails, so the next call tries again.
    if (leftover_[folder]) leftover_[folder] = !removeIn(folder, errors);
  }
  if (tooLong_ > 0) {
    errors += (errors.empty() ? "" : "; ") + std::to_string(tooLong_) + " dictation(s) too long for a line of " +
              fileName + " (more than " + byteCountText(maxLineBytes) + ")";
  }
  saveError_ = errors;
  return errors.empty();
}

std::size_t PendingDictations::inMemoryOnly() const {
  return static_cast<std::size_t>(std::ranges::count(heldIn_, -1));
}

bool PendingDictations::save() {
  // With nothing to keep, the files are removed rather than written empty. Both are marked, since
  // either folder may still hold an older list.
  if (entries_.empty()) {
    savedAt_.clear();
    inStep_ = false;
    leftover_[0] = leftover_[1] = true;
    return tidy();
  }
  std::string text;
  // Remembers which dictations went into the text, so that those too long for a line stay marked
  // as in memory only.
  std::vector<bool> written(entries_.size());
  tooLong_ = 0;
  for (std::size_t at = 0; at < entries_.size(); ++at) {
    const auto dictationLine = line(entries_[at]);
    written[at] = fitsALine(dictationLine);
    if (written[at]) {
      text += dictationLine + "\n";
    } else {
      ++tooLong_;
    }
  }
  std::string errors;
  // The first folder that takes the file wins; the fallback is tried only when the first is
  // unusable or fails.
  for (std::size_t folder = 0; folder < 2; ++folder) {
    const fs::path file = folders_[folder] / fileName;
    if (unusable_[folder]) continue;
    std::error_code error;
    fs::create_directories(folders_[folder], error);
    if (!error) {
      if (auto replaced = platform::system::replaceFileContent(file, text); replaced) {
        savedAt_ = file;
        const int place = placeOf(file);
        for (std::size_t at = 0; at < entries_.size(); ++at) heldIn_[at] = written[at] ? place : -1;
        // From here the file lists every dictation that fits a line, so add may append even while
        // longer ones wait in memory.
        inStep_ = true;
        leftover_[folder] = false;
        // The other folder's file is now out of date and would bring removed dictations back at
        // the next load. It is removed only after the new file is written, so the dictations are
        // not without a file in between.
        leftover_[1 - folder] = true;
        return tidy();
      } else {
        error = replaced.error();
      }
    }
    errors += (errors.empty() ? "" : "; ") + file.string() + ": " + error.message();
  }
  // The files there are (older lists) stay: they are all that holds those dictations.
  savedAt_.clear();
  std::ranges::fill(heldIn_, -1);
  // The next add tries the whole save again instead of appending.
  inStep_ = false;
  saveError_ = errors;
  return false;
}

// Accepts only text that line() would write byte for byte, so a copy that was cut short, reordered
// or spaced differently gives nothing, even if it still reads as JSON.
std::optional<PendingDictation> PendingDictations::parseExactLine(std::string_view text) {
  std::string error;
  auto dictation = parseLine(text, error);
  if (!dictation || line(*dictation) != text) return std::nullopt;
  return dictation;
}

namespace {

// The dictations of the copies' lines, each once, in order.
std::vector<PendingDictation> copiesOf(const std::vector<std::string>& lines) {
  std::vector<PendingDictation> copies;
  for (const auto& text : lines) {
    const auto message = VeskFileLog::messageOf(text);
    // A line without a log message, or whose message lacks the prefix, is no copy and is passed
    // over.
    if (!message || !message->starts_with(kLogCopyPrefix)) continue;
    if (auto copy = PendingDictations::parseExactLine(message->substr(kLogCopyPrefix.size()))) {
      copies.push_back(std::move(*copy));
    }
  }
  std::vector<PendingDictation> distinct;
  // All positions are worked out before the first dictation is moved, so the comparison does not
  // meet emptied ones.
  for (const auto at : distinctPositions(copies, 0, copies.size())) distinct.push_back(std::move(copies[at]));
  return distinct;
}

}  // namespace

std::vector<PendingDictation> PendingDictations::copiesInLog(const fs::path& log) {
  return copiesOf(VeskFileLog::copyLinesToTakeBack(log));
}

// Differs from copiesInLog only in where the lines come from; the same checks apply to both.
std::vector<PendingDictation> PendingDictations::copiesInLogText(std::string_view text) {
  return copiesOf(VeskFileLog::copyLinesIn(text));
}

}  // namespace vesk
