/*
 * Builds the common frame of a settings form and the small text helpers its panes share. A pane
 * calls addSection for each group, fills the returned layout, and calls finish last, since a
 * section added afterwards would land below the stretch. The scroll area owns the column's widget.
 */
#include "apps/Vesk/settings/views/FormView.hpp"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vesk {

namespace {

QFont calloutFont(QFont font) {
  font.setPointSizeF(font.pointSizeF() * 0.92);
  return font;
}

}  // namespace

FormView::FormView() {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(16, 12, 16, 12);
  column_->setSpacing(6);
  setWidget(content);
}

QVBoxLayout* FormView::addSection(const QString& title, const QString& footer) {
  auto* group = new QGroupBox(title);
  auto* rows = new QVBoxLayout(group);
  rows->setSpacing(8);
  column_->addWidget(group);
  // The footer goes into the outer column, so it stands below the group's frame rather than inside
  // it.
  if (!footer.isEmpty()) column_->addWidget(makeFooterLabel(footer));
  column_->addSpacing(8);
  return rows;
}

void FormView::finish() { column_->addStretch(1); }

void showText(QLineEdit& field, const std::string& text) {
  auto value = QString::fromStdString(text);
  // setText moves the cursor to the end, so an equal text is left alone.
  if (field.text() != value) field.setText(value);
}

QLabel* makeFooterLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setFont(calloutFont(label->font()));
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setContentsMargins(4, 0, 4, 0);
  return label;
}

void showStatus(QLabel& label, StatusTone tone, const QString& text) {
  static const char* symbols[] = {"✔", "✖", "⚠"};
  static const char* colours[] = {"#1e8e3e", "#d93025", "#e37400"};
  // The tone's value indexes both arrays, so their order must match StatusTone: warning is 2.
  auto index = static_cast<int>(tone);
  label.setWordWrap(true);
  // From the label's default font, not its own: a status shown again must not shrink.
  label.setFont(calloutFont(QApplication::font(&label)));
  label.setStyleSheet(QString("color: %1;").arg(colours[index]));
  label.setText(QString::fromUtf8(symbols[index]) + "  " + text);
}

}  // namespace vesk
