/*
 * Shows the dictionary editor, or a notice in its place when the model reports the dictionary as
 * unavailable, and opens a sheet for editing a term. Both the view and the sheet pass input to one
 * shared model. The model's onChange hook calls the view's render, which also decides when the
 * sheet opens, refreshes and closes. The sheet has no hook of its own and depends on the view to
 * render it.
 */
#include "apps/Vesk/settings/views/DictionarySettingsView.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "apps/Vesk/settings/views/DictionaryTermList.hpp"
#include "apps/Vesk/settings/views/FormView.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace vesk {

// Made only while the model has an edit in progress; the render at the end copies that edit's term
// and aliases into the fields.
DictionaryEditSheet::DictionaryEditSheet(DictionaryPaneModel& model, QWidget* parent)
    : QDialog(parent), model_(model), term_(new QLineEdit), aliases_(new QLineEdit), save_(new QPushButton("Save")) {
  setWindowTitle("Edit term");
  setModal(true);
  setFixedWidth(380);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* title = new QLabel("Edit term");
  auto font = title->font();
  font.setBold(true);
  title->setFont(font);
  column->addWidget(title);
  auto* fields = new QFormLayout;
  fields->setRowWrapPolicy(QFormLayout::WrapAllRows);
  fields->addRow("Correct spelling", term_);
  fields->addRow("Wrong spellings (comma-separated)", aliases_);
  column->addLayout(fields);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel");
  buttons->addWidget(cancel);
  buttons->addWidget(save_);
  // Lets Enter in one of the fields press Save.
  save_->setDefault(true);
  column->addLayout(buttons);
  QObject::connect(term_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_.setEditTerm(text.toStdString()); });
  QObject::connect(aliases_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_.setEditAliases(text.toStdString()); });
  // Escape and the window's close button reject, as Cancel does.
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Save does not close the sheet itself. It stays open until the view's render finds that the
  // model no longer has an edit, so whatever keeps the edit in the model also keeps the sheet on
  // screen.
  QObject::connect(save_, &QPushButton::clicked, this, [this] { model_.saveEdit(); });
  // One connection covers all the ways to dismiss the sheet, since each of them ends in the
  // rejected signal.
  QObject::connect(this, &QDialog::rejected, this, [this] { model_.cancelEdit(); });
  render();
}

void DictionaryEditSheet::render() {
  // Without an edit there is no term to read, and the lines below would dereference an empty
  // optional.
  if (!model_.editing()) return;
  showText(*term_, model_.editing()->term);
  showText(*aliases_, model_.editing()->aliases);
  save_->setEnabled(model_.canSave());
}

DictionarySettingsView::DictionarySettingsView(DictionaryPaneModel& model)
    : model_(model),
      stack_(new QStackedWidget),
      editor_(new FormView),
      unavailable_(new QWidget),
      empty_(makeFooterLabel("No terms yet. Add names or jargon the transcriber keeps misspelling.")),
      list_(new DictionaryTermList),
      newTerm_(new QLineEdit),
      newAliases_(new QLineEdit),
      add_(new QPushButton("Add")),
      error_(new QLabel) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);

  auto* list =
      editor_->addSection({}, "Terms are fed to speech recognition, the cleanup model, and a final spelling pass.");
  empty_->setContentsMargins(0, 0, 0, 0);
  list->addWidget(empty_);
  list->addWidget(list_);
  // The list reports what the user did together with the entry concerned; the model makes the
  // change, and the rows follow at the next render.
  list_->onToggle = [this](const DictionaryEntry& entry, bool on) { model_.setEnabled(entry, on); };
  list_->onEdit = [this](const DictionaryEntry& entry) { model_.beginEdit(entry); };
  list_->onRemove = [this](const DictionaryEntry& entry) { model_.remove(entry); };
  auto* form = editor_->addSection("Add term");
  auto* fields = new QFormLayout;
  newTerm_->setPlaceholderText("Siobhan");
  newAliases_->setPlaceholderText("Shivon, Chevonne");
  fields->addRow("Correct spelling", newTerm_);
  fields->addRow("Wrong spellings (comma-separated)", newAliases_);
  form->addLayout(fields);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add_);
  buttons->addStretch(1);
  form->addLayout(buttons);
  form->addWidget(error_);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  editor_->finish();
  // The textEdited signal leaves out changes made by the program, so the text that render puts
  // into the fields does not come back as input.
  QObject::connect(newTerm_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_.setNewTerm(text.toStdString()); });
  QObject::connect(newAliases_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_.setNewAliases(text.toStdString()); });
  QObject::connect(add_, &QPushButton::clicked, this, [this] { model_.add(); });

  auto* notice = new QVBoxLayout(unavailable_);
  notice->setSpacing(8);
  notice->addStretch(1);
  auto* symbol = new QLabel;
  // The disabled variant of the icon gives the symbol a muted look that suits a notice.
  symbol->setPixmap(platform::app::desktop::symbolIcon("character.book.closed").pixmap(48, 48, QIcon::Disabled));
  symbol->setAlignment(Qt::AlignCenter);
  symbol->setForegroundRole(QPalette::PlaceholderText);
  auto* headline = new QLabel("Dictionary unavailable");
  auto font = headline->font();
  font.setBold(true);
  headline->setFont(font);
  headline->setAlignment(Qt::AlignCenter);
  auto* text = makeFooterLabel(
      "The local database could not be opened, so dictionary terms can't be stored. Dictation still works.");
  text->setAlignment(Qt::AlignCenter);
  // At most 360 wide; a fixed width lets the wrapped text take the height it needs.
  text->setFixedWidth(360);
  notice->addWidget(symbol);
  notice->addWidget(headline);
  notice->addWidget(text, 0, Qt::AlignHCenter);
  notice->addStretch(1);

  // Both pages are built once and stay in the stack, so a change of availability only switches
  // pages and the editor keeps its widgets.
  stack_->addWidget(editor_);
  stack_->addWidget(unavailable_);
  model_.onChange = [this] { render(); };
  render();
}

// The model is only referenced and may outlive the view, so it must not keep a hook that captures
// the view.
DictionarySettingsView::~DictionarySettingsView() { model_.onChange = nullptr; }

// Reads the entries again whenever the tab becomes visible, which picks up changes made elsewhere
// in the meantime.
void DictionarySettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.reloadEntries();
}

void DictionarySettingsView::render() {
  // The page is chosen on each render, so the view follows the model if availability changes.
  stack_->setCurrentWidget(model_.available() ? editor_ : unavailable_);
  list_->setEntries(model_.entries());
  // The hint and the list take turns: with no entries only the hint is visible, otherwise only the
  // list.
  empty_->setVisible(model_.entries().empty());
  list_->setVisible(!model_.entries().empty());
  showText(*newTerm_, model_.newTerm());
  showText(*newAliases_, model_.newAliases());
  add_->setEnabled(model_.canAdd());
  // The store's message as it is, not localized; that a change waits for the store while it does.
  if (model_.errorMessage()) {
    showStatus(*error_, StatusTone::failure, QString::fromStdString(*model_.errorMessage()));
  } else if (model_.savingNotice()) {
    showStatus(*error_, StatusTone::warning, QString::fromStdString(*model_.savingNotice()));
  }
  error_->setVisible(model_.errorMessage() || model_.savingNotice());

  // Three cases are told apart here. An edit without a sheet opens one, an edit with a sheet
  // refreshes it, and a sheet without an edit is closed. With neither, nothing happens.
  if (model_.editing() && sheet_ == nullptr) {
    sheet_ = new DictionaryEditSheet(model_, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(sheet_, &QObject::destroyed, this, [this] { sheet_ = nullptr; });
    // Returns at once, unlike exec, so render finishes while the sheet is on screen.
    sheet_->open();
  } else if (sheet_ != nullptr && model_.editing()) {
    sheet_->render();
  } else if (sheet_ != nullptr) {
    auto* closing = sheet_;
    // The member is cleared first, so a render that runs during the closing finds no sheet to
    // close again.
    sheet_ = nullptr;
    // Hiding does not emit rejected, so closing the sheet after a save does not call cancelEdit.
    closing->hide();
    // This render may have been started by the sheet's own Save button, so the sheet must survive
    // until its signal handler has returned; deletion waits for the event loop.
    closing->deleteLater();
  }
}

}  // namespace vesk
