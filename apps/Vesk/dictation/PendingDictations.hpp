#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vesk {

// A dictation as the store records it (recordDictation's arguments).
struct PendingDictation {
  std::string rawText;
  std::optional<std::string> cleanedText;
  std::optional<std::string> appContext;
  std::string startedAt;
  std::string endedAt;
  std::int64_t durationMs = 0;
  bool operator==(const PendingDictation&) const = default;
};

// Hashes every field, for sets of dictations.
struct PendingDictationHash {
  std::size_t operator()(const PendingDictation& dictation) const;
};

// The dictations the store could not take yet, in the order they were said, and
// the file that keeps them across runs: "pending-dictations.jsonl" beside the
// database, one JSON object a line; where that folder cannot be written (read-only,
// or its disk full), the same name in a second folder. A dictation kept is one line
// appended to the file (written in one piece and synced; a write that fails part-way
// is cut back off), so keeping costs the same however many wait; taking stored
// dictations off rewrites the file whole (a temporary file, synced, renamed, the
// folder synced). A crash therefore leaves every line that was written whole.
// The file may be of any size; a line may hold at most `maxLineBytes`, and a dictation
// whose line would be longer is held in memory only. A file that cannot be read whole
// (a damaged or over-long line, a read that fails) is never written over or removed:
// it is renamed "pending-dictations.damaged-<time>.jsonl" (or, where it cannot be
// renamed, left alone and its folder no longer written), and the lines that could be
// read in it are kept. Main thread.
class PendingDictations {
 public:
  static constexpr const char* fileName = "pending-dictations.jsonl";
  // Far more than any dictation needs; the reader sets a longer line aside.
  static constexpr std::size_t maxLineBytes = 16 << 20;

  PendingDictations(std::filesystem::path folder, std::filesystem::path fallbackFolder);

  // Reads what earlier runs kept, from both folders (a dictation found in both
  // counts once), oldest first. Gives a warning line for each file that could not be
  // read whole.
  std::vector<std::string> load();

  const std::vector<PendingDictation>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // Adds the dictation at the end of the list and appends its line to the file that
  // holds the list (the list is written whole, as by `save`, when no file holds it
  // or the append fails). Whether a file holds every dictation of the list and no
  // folder an older copy.
  bool add(PendingDictation dictation);
  void removeFirst(std::size_t count);
  // Takes off the dictations for which `remove(index, dictation)` holds.
  void removeIf(const std::function<bool(std::size_t, const PendingDictation&)>& remove);

  // Writes the list whole to the first folder that takes it and removes the copy in
  // the other (both files go when the list is empty). Whether a file holds every
  // dictation of the list and no folder an older copy; otherwise `saveError` says
  // what failed, and the next `add` or `save` writes the list whole again.
  bool save();
  // How many dictations of the list no file holds: all of them when no folder took
  // the list, otherwise those too long for a line.
  std::size_t inMemoryOnly() const;
  // Whether a file holds the dictation (false for one too long for a line).
  bool inFile(const PendingDictation& dictation) const;
  // The file that holds the list (where it was last written, or found by `load`);
  // empty when no file does.
  const std::filesystem::path& savedAt() const { return savedAt_; }
  const std::string& saveError() const { return saveError_; }
  // The damaged files set aside (or left alone) by `load`.
  const std::vector<std::filesystem::path>& setAside() const { return setAside_; }

  // The file in the first folder, where the list goes when it can.
  std::filesystem::path file() const { return folders_[0] / fileName; }

  // One line of the file.
  static std::string line(const PendingDictation& dictation);

 private:
  std::vector<std::string> loadFrom(std::size_t folder);
  bool append(const std::string& text);
  // Removes the file in `folder` (when that folder is written at all); false, with
  // the reason added to `errors`, when it is still there.
  bool removeIn(std::size_t folder, std::string& errors);
  // Once a file holds the list: removes the copies that should be gone and says in
  // `saveError` what is still wrong (copies left, dictations too long for a line).
  // Whether nothing is.
  bool tidy();

  std::filesystem::path folders_[2];
  // A folder whose damaged file could not be set aside: never written.
  bool unusable_[2] = {false, false};
  std::vector<PendingDictation> entries_;
  std::filesystem::path savedAt_;
  // `savedAt_` is a live file holding exactly the list, one line each (less those too
  // long): a new dictation can be appended to it.
  bool inStep_ = false;
  // Dictations of the list too long for a line.
  std::size_t tooLong_ = 0;
  // The file in that folder should be gone (an older list, or the list emptied).
  bool leftover_[2] = {false, false};
  std::string saveError_;
  std::vector<std::filesystem::path> setAside_;
};

}  // namespace vesk
