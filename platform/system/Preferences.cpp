/*
 * Keeps one JSON object in memory, loaded from disk by the constructor and written back whole
 * after each change. Reads convert a copy taken under the mutex. What goes wrong during the load
 * sets the state that later saves obey: write nothing, or first move the old file aside. Load
 * problems wait in a queue until a handler is set. Save problems are returned by the locked part
 * and reported after the mutex is released, since reporting takes that mutex again.
 */
#include "platform/system/Preferences.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/system/Directories.hpp"
#include "platform/system/JsonDepth.hpp"
#include "platform/system/RegularFile.hpp"

namespace platform::system {

namespace {

// A problem that costs no write.
Preferences::Problem note(std::string text) { return {std::move(text), false, {}, {}}; }

// The members of a damaged object (cut short, or garbled part-way) that stand whole
// before the damage: the object closed after the last of them that still reads. A
// member is whole only where what follows it shows its end (a comma, or the object's
// closing brace): one that runs into the damage may have been cut ("6" of 62). Where
// its members end is found by a look at the bytes (commas and the closing brace
// outside strings and nested values); the longest of those beginnings that reads is
// found by halving, since a beginning that holds the damage never reads, nor does any
// longer one.
std::optional<nlohmann::json> membersBeforeTheDamage(std::string_view text) {
  const auto open = text.find_first_not_of(" \t\r\n");
  if (open == std::string_view::npos || text[open] != '{') return std::nullopt;
  std::vector<std::size_t> ends;
  int depth = 0;
  bool inString = false, escaped = false;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // For {"a":1,"b":[2,3],"c":6 the ends are the commas after 1 and after the bracket; the
      // comma inside the array is at depth 2 and is passed over. "c" has no end, so it is dropped.
      if (--depth == 0) ends.push_back(at);
    } else if (c == ',' && depth == 1) {
      ends.push_back(at);
    }
  }
  // The byte at `end` is left out and a closing brace put in its place, so a beginning cut at a
  // comma becomes a complete object: {"a":1, is read as {"a":1}.
  const auto read = [&](std::size_t end) -> std::optional<nlohmann::json> {
    auto object = readJsonWithinDepth<nlohmann::json>(std::string(text.substr(0, end)) + "}");
    if (object.outcome != JsonReadOutcome::parsed || !object.value.is_object()) return std::nullopt;
    return std::move(object.value);
  };
  std::optional<nlohmann::json> kept;
  // Those from `high` on do not read. With four ends of which two read, index 2 fails (high = 2),
  // index 1 reads (low = 2) and the loop stops. Each success is longer than the one before, so
  // `kept` ends as the longest.
  std::size_t low = 0, high = ends.size();  // the first `low` beginnings read
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (auto object = read(ends[middle])) {
      kept = std::move(object);
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (!kept || kept->empty()) return std::nullopt;
  return kept;
}

}  // namespace

// `domain_` is declared before `path_`, so it is already filled when the file name is built from
// it. No lock is taken: no other thread can hold the object yet.
Preferences::Preferences(std::string domain, std::filesystem::path directory)
    : domain_(std::move(domain)), path_(std::move(directory) / (domain_ + ".json")) {
  auto text = readRegularFile(path_, maxFileBytes);
  if (!text) {
    const FileError& error = text.error();
    switch (error.kind) {
      // An ordinary first start: `values_` stays an empty object and no problem is queued.
      case FileError::Kind::missing:
        return;
      case FileError::Kind::notRegular:
      case FileError::Kind::tooLarge:
        saveRefusal_ = error.reason;
        loadFailed(path_.string() + " " + error.reason +
                   "; starting from the defaults. The file is left as it is, and changed settings hold for this run "
                   "only.");
        return;
      case FileError::Kind::failed:
        // A file that cannot be read can often still be renamed, since that needs rights on the
        // folder rather than on the file.
        keepAsideAtWrite_ = true;
        loadFailed(path_.string() + " " + error.reason +
                   "; starting from the defaults. It is kept aside at the first change.");
        return;
    }
  }
  // One value nested past the limit would make every start fail on it; such a
  // file is unreadable like any other.
  auto read = readJsonWithinDepth<nlohmann::json>(*text);
  // Valid JSON with another root, such as an array, does not pass: the other methods look keys up
  // in `values_` as an object.
  if (read.outcome == JsonReadOutcome::parsed && read.value.is_object()) {
    values_ = std::move(read.value);
    return;
  }
  keepAsideAtWrite_ = true;
  const std::string why = read.outcome == JsonReadOutcome::tooDeep          ? "is " + jsonTooDeepText()
                          : read.outcome == JsonReadOutcome::invalid        ? "is not valid JSON"
                          : read.outcome == JsonReadOutcome::numberTooLarge ? "holds a number too large to read"
                                                                            : "holds no JSON object";
  std::vector<std::string> keptKeys;
  // Members are salvaged only from invalid JSON. A file nested too deep, or holding too large a
  // number, starts empty.
  if (read.outcome == JsonReadOutcome::invalid) {
    if (auto kept = membersBeforeTheDamage(*text)) {
      values_ = std::move(*kept);
      for (const auto& [key, value] : values_.items()) keptKeys.push_back(key);
    }
  }
  // Both texts are made before `keptKeys` is moved away below. `damage` stays empty when nothing
  // was salvaged, which tells a partial load from a lost one.
  auto sentence = damageSentence(path_, why, keptKeys);
  auto damage = keptKeys.empty() ? std::string() : why;
  loadFailed(std::move(sentence), std::move(damage), std::move(keptKeys));
}

// `why` must be a verb phrase, as it follows the path directly: "p.json is not valid JSON; the
// settings written whole before the damage are kept (a, b), …".
std::string Preferences::damageSentence(const std::filesystem::path& path, const std::string& why,
                                        const std::vector<std::string>& kept) {
  std::string start = "starting from the defaults";
  if (!kept.empty()) {
    std::string names;
    for (const auto& name : kept) names += (names.empty() ? "" : ", ") + name;
    start = "the settings written whole before the damage are kept (" + names + "), the others start from the defaults";
  }
  return path.string() + " " + why + "; " + start + ". It is kept aside at the first change.";
}

void Preferences::loadFailed(std::string sentence, std::string damage, std::vector<std::string> keptKeys) {
  // Braced values are evaluated from left to right, so the prefixed copy is made before `sentence`
  // is moved into `cause`.
  pendingProblems_.push_back(
      {"preferences: " + sentence, false, std::move(sentence), {}, true, std::move(damage), std::move(keptKeys)});
}

Preferences Preferences::forDomain(std::string domain) {
  return Preferences(std::move(domain), preferencesDirectory());
}

bool Preferences::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

// Returns a copy, so the caller can use it without the lock while another thread changes the
// settings.
std::optional<nlohmann::json> Preferences::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

// Numbers become text (42 gives "42"); booleans, null, arrays and objects count as not
// convertible.
std::optional<std::string> Preferences::string(const std::string& key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

std::int64_t Preferences::integer(const std::string& key) const {
  auto value = object(key);
  if (!value) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
  if (value->is_number_float()) {
    double d = value->get<double>();
    // Casting a double outside the range of int64 is undefined, so the range is checked first.
    // Written as a negation, the test also turns NaN into 0. In range, -2.7 gives -2.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    std::int64_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be the number: "42" gives 42, while "42px", " 42" and a number past
    // int64 give 0.
    return error == std::errc() && end == text.data() + text.size() ? parsed : 0;
  }
  return 0;
}

bool Preferences::boolean(const std::string& key) const {
  auto value = object(key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // `object` has released the lock, so `integer` can take it again. Through it "1" is true;
    // "Yes" matches no spelling and is false.
    return text == "YES" || text == "yes" || text == "true" || text == "TRUE" || integer(key) != 0;
  }
  // Goes through the truncating read, so 0.5 is false and 1.5 is true.
  return integer(key) != 0;
}

bool Preferences::set(const std::string& key, nlohmann::json value) {
  std::vector<Problem> problems;
  {
    std::lock_guard lock(mutex_);
    // Changed in memory before the save, so the new value holds even when the disk refuses it.
    values_[key] = std::move(value);
    problems = save(key);
  }
  bool saved = true;
  for (auto& problem : problems) {
    // A problem may be a mere note, such as a file kept aside; only `saveFailed` makes the result
    // false.
    saved = saved && !problem.saveFailed;
    report(std::move(problem));
  }
  return saved;
}

bool Preferences::remove(const std::string& key) {
  std::vector<Problem> problems;
  {
    std::lock_guard lock(mutex_);
    // Removing an absent key succeeds without a write, so it does not move an unreadable file
    // aside either.
    if (values_.erase(key) == 0) return true;
    problems = save(key);
  }
  bool saved = true;
  for (auto& problem : problems) {
    saved = saved && !problem.saveFailed;
    report(std::move(problem));
  }
  return saved;
}

void Preferences::setProblemHandler(std::function<void(const Problem&)> handler) {
  std::vector<Problem> pending;
  {
    std::lock_guard lock(mutex_);
    problemHandler_ = handler;
    // Taking the queue under the lock hands each problem over once; the calls come after it, so
    // the handler may use this object.
    pending.swap(pendingProblems_);
  }
  if (!handler) return;
  for (const auto& problem : pending) handler(problem);
}

void Preferences::report(Problem problem) {
  std::function<void(const Problem&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!problemHandler_) {
      pendingProblems_.push_back(std::move(problem));
      return;
    }
    // Called through a copy, so another thread may replace the handler while this one runs.
    handler = problemHandler_;
  }
  handler(problem);
}

std::filesystem::path Preferences::freeCorruptName() const {
  std::error_code ec;
  auto kept = path_;
  kept += ".corrupt";
  // The link itself is looked at, so a link that names nothing still counts as taken. With
  // ".corrupt" and ".corrupt-2" present, the result is ".corrupt-3".
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(kept, ec)); ++n) {
    kept = path_;
    kept += ".corrupt-" + std::to_string(n);
  }
  return kept;
}

// Writes all of `values_`; `key` only labels the problems.
std::vector<Preferences::Problem> Preferences::save(const std::string& key) {
  const std::string unsaved = "; the change holds for this run only.";
  // Set only by the constructor and never cleared, so each later change is reported as unsaved.
  if (saveRefusal_) {
    return {{"preferences: could not save " + path_.string() + ": it " + *saveRefusal_ + unsaved, true,
             "the file " + *saveRefusal_, key}};
  }
  std::vector<Problem> problems;
  std::error_code ignored;
  // A failure here needs no report of its own: without the folder, the write below fails and says
  // why.
  std::filesystem::create_directories(path_.parent_path(), ignored);
  if (keepAsideAtWrite_) {
    const auto kept = freeCorruptName();
    if (::rename(path_.c_str(), kept.c_str()) != 0 && errno != ENOENT) {
      // Written over, the unreadable file would be gone for good.
      const std::string cause = std::error_code(errno, std::system_category()).message();
      return {{"preferences: could not keep the unreadable " + path_.string() + " aside as " + kept.string() + " (" +
                   cause + "), so it is not replaced" + unsaved,
               true, "the unreadable file could not be kept aside: " + cause, key}};
    }
    // Cleared only once the rename is settled, so a failed one is tried again at the next change.
    // Left set, it would move aside the good file written below.
    keepAsideAtWrite_ = false;
    problems.push_back(note("preferences: the unreadable " + path_.string() + " is kept as " + kept.string() + "."));
  }
  if (auto written = replaceFileContent(path_, values_.dump(2) + "\n"); !written) {
    problems.push_back(
        {"preferences: could not save " + path_.string() + " (" + written.error().message() + ")" + unsaved, true,
         written.error().message(), key});
  }
  return problems;
}

}  // namespace platform::system
