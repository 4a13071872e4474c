/*
 * Collects a name and a description, and touches the model only when the user confirms: the create
 * button passes both texts on and then closes the dialog, while cancelling closes it with no call
 * to the model.
 */
#include "apps/Vesk/library/views/NewProjectSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/Vesk/library/views/SessionRows.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {

NewProjectSheet::NewProjectSheet(KnowledgeModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle("New Project");
  // Blocks only the parent window, not the application's other windows.
  setWindowModality(Qt::WindowModal);
  setFixedWidth(380);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  auto* heading = new QLabel("New Project", this);
  scaleFont(heading, 1.0, QFont::Bold);
  layout->addWidget(heading);
  name_ = new QLineEdit(this);
  name_->setPlaceholderText("Name");
  layout->addWidget(name_);
  description_ = new QLineEdit(this);
  description_->setPlaceholderText("Description (optional)");
  layout->addWidget(description_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton("Cancel", this);
  // Buttons in a dialog are auto-default, so a focused Cancel would take over Return; turning that
  // off leaves Return to Create.
  cancel->setAutoDefault(false);
  create_ = new QPushButton("Create", this);
  create_->setDefault(true);
  // Disabled by hand, because textChanged does not fire for the initially empty name.
  create_->setEnabled(false);
  buttons->addWidget(cancel);
  buttons->addWidget(create_);
  layout->addLayout(buttons);

  // Tests a trimmed copy: "   " keeps the button off, " a " turns it on.
  connect(name_, &QLineEdit::textChanged, this,
          [this](const QString& text) { create_->setEnabled(!trimmedWhitespace(text.toStdString()).empty()); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, [this] {
    model_.createProject(name_->text().toStdString(), description_->text().toStdString());
    accept();
  });
}

}  // namespace vesk
