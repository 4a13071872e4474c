#include "apps/Vesk/settings/DictionaryPaneModel.hpp"

#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "apps/Vesk/library/KnowledgeService.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {

namespace {

std::string joined(const std::vector<std::string>& aliases) {
  std::string text;
  for (const auto& alias : aliases) text += (text.empty() ? "" : ", ") + alias;
  return text;
}

}  // namespace

DictionaryPaneModel::DictionaryPaneModel(DictationPipeline& pipeline) : pipeline_(pipeline) {}

std::vector<std::string> DictionaryPaneModel::splitAliases(std::string_view text) {
  std::vector<std::string> aliases;
  std::size_t start = 0;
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
  // Read through the reader connection: it never waits for the store's writer.
  if (!pipeline_.store()) return;
  auto store = pipeline_.readableStore();
  try {
    entries_ = store->listDictionary();
  } catch (...) {
    entries_.clear();
  }
  changed();
}

bool DictionaryPaneModel::write(const std::function<void()>& storeCall) {
  errorMessage_.reset();
  if (pipeline_.store()) {
    try {
      storeCall();
    } catch (...) {
      // The store's error in its plain form: Failure(message: "…").
      errorMessage_ = structuralDescription(std::current_exception());
      reloadEntries();
      return false;
    }
  }
  reloadEntries();
  pipeline_.reloadDictionary();
  return true;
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
  if (write([&] { pipeline_.store()->addDictionaryTerm(term, aliases); })) {
    newTerm_.clear();
    newAliases_.clear();
  }
  changed();
}

void DictionaryPaneModel::setEnabled(const DictionaryEntry& entry, bool enabled) {
  write([&] { pipeline_.store()->updateDictionaryTerm(entry.id, entry.term, entry.aliases, enabled); });
}

void DictionaryPaneModel::remove(const DictionaryEntry& entry) {
  write([&] { pipeline_.store()->deleteDictionaryTerm(entry.id); });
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
  auto sheet = std::move(*editing_);
  editing_.reset();
  write([&] {
    pipeline_.store()->updateDictionaryTerm(sheet.entry.id, sheet.term, splitAliases(sheet.aliases),
                                            sheet.entry.enabled);
  });
  changed();
}

void DictionaryPaneModel::cancelEdit() {
  if (!editing_) return;
  editing_.reset();
  changed();
}

}  // namespace vesk
