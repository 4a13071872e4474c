#pragma once
#include <QDialog>

#include "apps/Vesk/library/KnowledgeModel.hpp"

class QLineEdit;
class QPushButton;

namespace vesk {

// The form that names a new project, shown as a sheet on the library window:
// "Create" (Return) is enabled once the name holds more than blanks and hands
// both texts, as typed, to the model; Cancel (Escape) closes it. Either way the
// sheet closes and its texts are gone.
class NewProjectSheet final : public QDialog {
 public:
  NewProjectSheet(KnowledgeModel& model, QWidget* parent);

  QLineEdit* nameField() const { return name_; }
  QLineEdit* descriptionField() const { return description_; }
  QPushButton* createButton() const { return create_; }

 private:
  KnowledgeModel& model_;
  QLineEdit* name_;
  QLineEdit* description_;
  QPushButton* create_;
};

}  // namespace vesk
