#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class MainLoop;
class Timer;
}  // namespace platform::system

namespace vesk {

class DictationPipeline;
class VeskStoreProtocol;

// The "Dictionary" tab: the user's terms in the pipeline's store, with adding,
// editing in a sheet, switching on and off and deleting. Nothing waits for the store:
// the list is read, and every write made, on the pipeline's dictionary worker, in the
// order asked, and each answers on the main thread. Every write re-reads the list, so
// that it shows what the store holds (a write shows as made only once the store has taken
// it); a successful one makes the pipeline take the dictionary (replacement rules, the
// clean-up prompt's terms, vocabulary boosting), a failed one shows the store's error.
// While writes wait longer than `savingNoticeDelay`, `savingNotice` says so. Without a
// store the pane is unavailable. Main thread.
class DictionaryPaneModel {
 public:
  // The open edit sheet: a copy of the entry and the texts typed into it.
  struct EditSheet {
    DictionaryEntry entry;
    std::string term;
    std::string aliases;
  };

  DictionaryPaneModel(platform::system::MainLoop& loop, DictationPipeline& pipeline);
  ~DictionaryPaneModel();
  DictionaryPaneModel(const DictionaryPaneModel&) = delete;
  DictionaryPaneModel& operator=(const DictionaryPaneModel&) = delete;

  std::function<void()> onChange;

  // Splits the comma-separated wrong spellings: pieces trimmed, blank ones dropped,
  // order and letter case kept (the store removes duplicates).
  static std::vector<std::string> splitAliases(std::string_view text);
  // A row's second line: the wrong spellings joined, or that there are none.
  static std::string aliasesLine(const DictionaryEntry& entry);

  // Whether the store opened; asked afresh at each rendering.
  bool available() const;
  const std::vector<DictionaryEntry>& entries() const { return entries_; }
  const std::string& newTerm() const { return newTerm_; }
  const std::string& newAliases() const { return newAliases_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  // While writes have waited for the store longer than `savingNoticeDelay`: that they
  // are not made yet.
  const std::optional<std::string>& savingNotice() const { return savingNotice_; }
  // Whether a read or a write of the list has not been answered yet.
  bool waiting() const { return writesWaiting_ > 0 || readsWaiting_ > 0; }
  static constexpr std::chrono::milliseconds savingNoticeDelay{500};
  const std::optional<EditSheet>& editing() const { return editing_; }
  bool canAdd() const;
  bool canSave() const;

  // Re-reads the list (each time the pane is shown); a failed read shows an empty list.
  // What it shows meanwhile stays.
  void reloadEntries();
  void setNewTerm(std::string text);
  void setNewAliases(std::string text);
  void add();
  void setEnabled(const DictionaryEntry& entry, bool enabled);
  void remove(const DictionaryEntry& entry);

  void beginEdit(const DictionaryEntry& entry);
  void setEditTerm(std::string text);
  void setEditAliases(std::string text);
  // Saves and closes the sheet, whatever the save did.
  void saveEdit();
  void cancelEdit();

 private:
  // Hands one store write to the pipeline: clears the message; once the store has answered,
  // shows the list read after it and runs `written` when it worked, or shows the failure.
  void write(std::function<void(VeskStoreProtocol&)> storeCall, std::function<void()> written = {});
  void changed();

  platform::system::MainLoop& loop_;
  DictationPipeline& pipeline_;
  std::vector<DictionaryEntry> entries_;
  std::string newTerm_, newAliases_;
  std::optional<std::string> errorMessage_;
  std::optional<EditSheet> editing_;
  // The writes given to the store and not answered, and the timer after which that is said.
  std::size_t writesWaiting_ = 0, readsWaiting_ = 0;
  std::shared_ptr<platform::system::Timer> saveWait_;
  std::optional<std::string> savingNotice_;
  // The number of the latest read of the list: an older answer is dropped.
  std::uint64_t readGeneration_ = 0;
  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
