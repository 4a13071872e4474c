#pragma once
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "apps/Vesk/settings/DictionaryPaneModel.hpp"

namespace vesk {

class DictionaryTermList;
class FormView;

// The "Edit term" sheet over the dictionary pane: the term and its wrong spellings,
// Cancel (Escape) and Save (Return, disabled while the term is blank).
class DictionaryEditSheet final : public QDialog {
 public:
  DictionaryEditSheet(DictionaryPaneModel& model, QWidget* parent);
  void render();

 private:
  DictionaryPaneModel& model_;
  QLineEdit* term_;
  QLineEdit* aliases_;
  QPushButton* save_;
};

// The "Dictionary" tab: the list of terms with their switches, edit and delete
// buttons (DictionaryTermList, painted rows), the add form with the last failure, and
// the edit sheet; or, without a store, the notice that the dictionary is unavailable.
// Re-reads the list each time it is shown.
class DictionarySettingsView final : public QWidget {
 public:
  explicit DictionarySettingsView(DictionaryPaneModel& model);
  ~DictionarySettingsView() override;

  DictionaryEditSheet* sheet() const { return sheet_; }
  DictionaryTermList& list() const { return *list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  DictionaryPaneModel& model_;
  QStackedWidget* stack_;
  FormView* editor_;
  QWidget* unavailable_;
  QLabel* empty_;
  DictionaryTermList* list_;
  QLineEdit* newTerm_;
  QLineEdit* newAliases_;
  QPushButton* add_;
  QLabel* error_;
  DictionaryEditSheet* sheet_ = nullptr;
};

}  // namespace vesk
