#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"

namespace vesk {

// A dictation as the store records it (recordDictation's arguments).
using PendingDictation = DictationInput;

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
// read in it are kept. What is no file at all (a FIFO, a device, a folder, a link to
// one) is left alone, and its folder no longer written. Main thread.
class PendingDictations {
 public:
  static constexpr const char* fileName = "pending-dictations.jsonl";
  // Far more than any dictation needs; the reader sets a longer line aside.
  static constexpr std::size_t maxLineBytes = 16 << 20;

  PendingDictations(std::filesystem::path folder, std::filesystem::path fallbackFolder);

  // Reads what earlier runs kept, from both folders (a dictation found in both, or
  // twice in one, counts once), oldest first. Gives a warning line for each file that
  // could not be read whole and each that is no file.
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
  // Whether a file holds the dictation at `index` of the list (false for one too long
  // for a line).
  bool inFile(std::size_t index) const { return heldIn_[index] >= 0; }
  // Where the first `count` dictations of the list wait, in the order the places
  // first come: each file with how many it holds of them, an empty path for those
  // held in memory only.
  std::vector<std::pair<std::filesystem::path, std::size_t>> whereHeld(std::size_t count) const;
  // The file that holds the list (where it was last written, or found by `load`);
  // empty when no file does.
  const std::filesystem::path& savedAt() const { return savedAt_; }
  const std::string& saveError() const { return saveError_; }
  // The damaged files set aside (or left alone) by `load`.
  const std::vector<std::filesystem::path>& setAside() const { return setAside_; }
  // What stood in place of a file of kept dictations and was left alone by `load`:
  // "/…/pending-dictations.jsonl is a FIFO".
  const std::vector<std::string>& leftAlone() const { return leftAlone_; }

  // The file in the first folder, where the list goes when it can.
  std::filesystem::path file() const { return folders_[0] / fileName; }

  // One line of the file.
  static std::string line(const PendingDictation& dictation);
  // The dictations copied into Vesk's log (`log`) to be taken back (VeskFileLog::
  // copyLinesToTakeBack finds their lines), each once, in the order logged: only a line
  // that is exactly what the log wrote for a copy, its message kLogCopyPrefix and a line
  // of this file as `line` writes it, nothing before or after. None when the log cannot be
  // read.
  static std::vector<PendingDictation> copiesInLog(const std::filesystem::path& log);
  // The same for a piece of a log's text, whole lines.
  static std::vector<PendingDictation> copiesInLogText(std::string_view text);
  // The dictation whose line of this file is exactly `text`; none for anything else (other
  // spacing or key order, anything after the JSON, another number notation).
  static std::optional<PendingDictation> parseExactLine(std::string_view text);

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

  // Where a dictation read or written now waits: its index in `files_`.
  int placeOf(const std::filesystem::path& file);

  std::filesystem::path folders_[2];
  // A folder whose damaged file could not be set aside: never written.
  bool unusable_[2] = {false, false};
  std::vector<PendingDictation> entries_;
  // For each of entries_, the file that holds it (an index in files_), -1 when none does.
  std::vector<int> heldIn_;
  std::vector<std::filesystem::path> files_;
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
  std::vector<std::string> leftAlone_;
};

}  // namespace vesk
