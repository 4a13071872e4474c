#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"

namespace vesk {

class DictationPipeline;

// The "Dictionary" tab: the user's terms in the pipeline's store, with adding,
// editing in a sheet, switching on and off and deleting. Every successful write
// re-reads the list and makes the pipeline reload its dictionary (replacement
// rules, the clean-up prompt's terms, vocabulary boosting); a failed one shows the
// store's error and re-reads the list, so it shows what the store holds. Without a
// store the pane is unavailable. Main thread.
class DictionaryPaneModel {
 public:
  // The open edit sheet: a copy of the entry and the texts typed into it.
  struct EditSheet {
    DictionaryEntry entry;
    std::string term;
    std::string aliases;
  };

  explicit DictionaryPaneModel(DictationPipeline& pipeline);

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
  const std::optional<EditSheet>& editing() const { return editing_; }
  bool canAdd() const;
  bool canSave() const;

  // Re-reads the list (each time the pane is shown); a failed read shows an empty list.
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
  // Runs one store write: clears the message, writes, re-reads, and reloads the
  // pipeline's dictionary when the write worked. False when it failed.
  bool write(const std::function<void()>& storeCall);
  void changed();

  DictationPipeline& pipeline_;
  std::vector<DictionaryEntry> entries_;
  std::string newTerm_, newAliases_;
  std::optional<std::string> errorMessage_;
  std::optional<EditSheet> editing_;
};

}  // namespace vesk
