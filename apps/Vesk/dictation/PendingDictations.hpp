#pragma once
#include <cstdint>
#include <filesystem>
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

// The dictations the store could not take yet, in the order they were said, and
// the file that keeps them across runs: "pending-dictations.jsonl" beside the
// database, one JSON object a line; where that folder cannot be written (read-only,
// or its disk full), the same name in a second folder. Every change rewrites the
// whole file (a temporary file, synced, renamed, the folder synced), so a crash
// leaves the old list or the new one. A file that cannot be read whole is never
// written over or removed: it is renamed "pending-dictations.damaged-<time>.jsonl"
// (or, where it cannot be renamed, left alone and its folder no longer written),
// and the lines that could be read in it are kept. Main thread.
class PendingDictations {
 public:
  static constexpr const char* fileName = "pending-dictations.jsonl";

  PendingDictations(std::filesystem::path folder, std::filesystem::path fallbackFolder);

  // Reads what earlier runs kept, from both folders (a dictation found in both
  // counts once). Gives a warning line for each file that could not be read whole.
  std::vector<std::string> load();

  const std::vector<PendingDictation>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void add(PendingDictation dictation) { entries_.push_back(std::move(dictation)); }
  void removeFirst(std::size_t count);

  // Writes the list whole to the first folder that takes it and removes the copy in
  // the other (both files go when the list is empty). False when no folder took it:
  // the list is then held in memory only, and `saveError` says why.
  bool save();
  // Where the list was last written (or found, after `load`).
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

  std::filesystem::path folders_[2];
  // A folder whose damaged file could not be set aside: never written.
  bool unusable_[2] = {false, false};
  std::vector<PendingDictation> entries_;
  std::filesystem::path savedAt_;
  std::string saveError_;
  std::vector<std::filesystem::path> setAside_;
};

}  // namespace vesk
