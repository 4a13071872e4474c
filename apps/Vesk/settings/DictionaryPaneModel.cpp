/*
 * Shows a copy of the dictionary list and sends reads and writes to the pipeline, whose answers
 * replace that copy. Adding, switching, deleting and saving an edit all go through write(), which
 * also handles errors and the delayed saving notice. A generation number, raised by each read and
 * write, decides whether a read's answer is still current. Typed texts and the edit sheet are kept
 * apart from the list, so a refresh does not disturb them.
 */
#include "apps/Vesk/settings/DictionaryPaneModel.hpp"

#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "apps/Vesk/library/KnowledgeService.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

namespace {

std::string joined(const std::vector<std::string>& aliases) {
  std::string text;
  // No separator goes before the first alias: "teh" and "hte" give "teh, hte", the form
  // splitAliases() takes apart.
  for (const auto& alias : aliases) text += (text.empty() ? "" : ", ") + alias;
  return text;
}

}  // namespace

DictionaryPaneModel::DictionaryPaneModel(platform::system::MainLoop& loop, DictationPipeline& pipeline)
    : loop_(loop), pipeline_(pipeline) {}

DictionaryPaneModel::~DictionaryPaneModel() {
  // Stops a saving notice that is still pending.
  if (saveWait_) saveWait_->invalidate();
}

std::vector<std::string> DictionaryPaneModel::splitAliases(std::string_view text) {
  std::vector<std::string> aliases;
  std::size_t start = 0;
  // The bound includes size() so that the last piece, even an empty one, is handled; start then
  // becomes size() + 1 and ends the loop. For " a,,b" start goes 0, 3, 4, 6 and the result is "a"
  // and "b".
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto piece = trimmedWhitespace(text.substr(start, comma - start));
    if (!piece.empty()) aliases.push_back(std::move(piece));
    start = comma + 1;
  }
  return aliases;
}

std::string DictionaryPaneModel::aliasesLine(const DictionaryEntry& entry) {
  return entry.aliases.empty() ? "no wrong spellings listed" : joined(entry.aliases);
}

bool DictionaryPaneModel::available() const { return pipeline_.store() != nullptr; }

bool DictionaryPaneModel::canAdd() const { return !trimmedWhitespace(newTerm_).empty(); }

bool DictionaryPaneModel::canSave() const { return editing_ && !trimmedWhitespace(editing_->term).empty(); }

void DictionaryPaneModel::changed() {
  if (onChange) onChange();
}

void DictionaryPaneModel::reloadEntries() {
  if (!available()) return;
  const auto generation = ++readGeneration_;
  ++readsWaiting_;
  pipeline_.readDictionary(
      guard_.guard([this, generation](platform::system::AsyncResult<std::vector<DictionaryEntry>> entries) {
        // Counted down before the generation check, since a dropped answer is an answer too;
        // otherwise waiting() would stay true.
        --readsWaiting_;
        if (generation != readGeneration_) return;  // read again, or written, since: dropped
        entries_ = entries ? std::move(*entries) : std::vector<DictionaryEntry>{};
        changed();
      }));
}

void DictionaryPaneModel::write(std::function<void(VeskStoreProtocol&)> storeCall, std::function<void()> written) {
  // Without a store nothing is counted or sent, but the listener is still told, so that the pane
  // can redraw.
  if (!available()) return changed();
  errorMessage_.reset();
  // Only the write that takes the count from 0 to 1 starts the timer. Writes that join it share
  // that timer, so the delay runs from the first of them.
  if (writesWaiting_++ == 0) {
    saveWait_ = loop_.after(savingNoticeDelay, guard_.guard([this] {
      saveWait_.reset();
      savingNotice_ = "Saving: the history database has not taken the change yet.";
      changed();
    }));
  }
  // What a read asked for before the write would show the list from before it.
  ++readGeneration_;
  pipeline_.changeDictionary(
      std::move(storeCall),
      guard_.guard([this, written = std::move(written)](DictationPipeline::DictionaryChange outcome) {
        // The notice belongs to the whole batch: with three writes waiting, the first two answers
        // leave it alone and the third removes it.
        if (--writesWaiting_ == 0) {
          if (saveWait_) saveWait_->invalidate();
          saveWait_.reset();
          savingNotice_.reset();
        }
        // The list is replaced after a failed write as well; an answer without a list shows as
        // empty.
        entries_ = outcome.entries.value_or(std::vector<DictionaryEntry>{});
        if (outcome.error) {
          // The store's error in its plain form: Failure(message: "…").
          errorMessage_ = structuralDescription(outcome.error);
        } else if (written) {
          // Runs before the notification below, so one redraw shows both the new list and what the
          // callback changed.
          written();
        }
        changed();
      }));
  // Notifies without waiting for the answer, to show the cleared error and, after saveEdit(), the
  // closed sheet.
  changed();
}

void DictionaryPaneModel::setNewTerm(std::string text) {
  newTerm_ = std::move(text);
  changed();
}

void DictionaryPaneModel::setNewAliases(std::string text) {
  newAliases_ = std::move(text);
  changed();
}

void DictionaryPaneModel::add() {
  auto term = trimmedWhitespace(newTerm_);
  if (term.empty()) return;
  auto aliases = splitAliases(newAliases_);
  // Once added, the fields empty, unless the user has typed something else meanwhile.
  write([term, aliases](VeskStoreProtocol& store) { store.addDictionaryTerm(term, aliases); },
        [this, typedTerm = newTerm_, typedAliases = newAliases_] {
          // Compares the raw typed texts, not the trimmed ones. A change in either field keeps
          // both.
          if (newTerm_ != typedTerm || newAliases_ != typedAliases) return;
          newTerm_.clear();
          newAliases_.clear();
        });
}

void DictionaryPaneModel::setEnabled(const DictionaryEntry& entry, bool enabled) {
  // The update takes the whole entry, so the term and aliases go along unchanged. The entry is
  // captured by value because entries_ may be replaced before the call runs.
  write([entry, enabled](VeskStoreProtocol& store) {
    store.updateDictionaryTerm(entry.id, entry.term, entry.aliases, enabled);
  });
}

void DictionaryPaneModel::remove(const DictionaryEntry& entry) {
  write([id = entry.id](VeskStoreProtocol& store) { store.deleteDictionaryTerm(id); });
}

void DictionaryPaneModel::beginEdit(const DictionaryEntry& entry) {
  editing_ = EditSheet{entry, entry.term, joined(entry.aliases)};
  changed();
}

void DictionaryPaneModel::setEditTerm(std::string text) {
  if (!editing_) return;
  editing_->term = std::move(text);
  changed();
}

void DictionaryPaneModel::setEditAliases(std::string text) {
  if (!editing_) return;
  editing_->aliases = std::move(text);
  changed();
}

void DictionaryPaneModel::saveEdit() {
  if (!canSave()) return;
  // Moved out before the reset, which would destroy the texts the write needs.
  auto sheet = std::move(*editing_);
  editing_.reset();
  write([id = sheet.entry.id, term = sheet.term, aliases = splitAliases(sheet.aliases), enabled = sheet.entry.enabled](
            VeskStoreProtocol& store) { store.updateDictionaryTerm(id, term, aliases, enabled); });
}

void DictionaryPaneModel::cancelEdit() {
  if (!editing_) return;
  editing_.reset();
  changed();
}

}  // namespace vesk
