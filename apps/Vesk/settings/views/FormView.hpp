#pragma once
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <string>

class QLineEdit;
class QVBoxLayout;

namespace vesk {

// The grouped form every settings pane is drawn as: a scrollable column of framed
// sections, each with an optional title and an explanatory footer below it.
class FormView : public QScrollArea {
 public:
  FormView();

  // A new section at the end; returns the layout its rows go into.
  QVBoxLayout* addSection(const QString& title = {}, const QString& footer = {});
  // Keeps the sections at the top when the window is taller than the form.
  void finish();

 private:
  QVBoxLayout* column_;
};

// Shows the model's text in a field unless the field already does, so typing keeps its cursor.
void showText(QLineEdit& field, const std::string& text);

// An explanatory text in the smaller, secondary style of footers.
QLabel* makeFooterLabel(const QString& text);

// A status line with a coloured symbol: green check, red cross, orange warning.
enum class StatusTone { success, failure, warning };
void showStatus(QLabel& label, StatusTone tone, const QString& text);

}  // namespace vesk
