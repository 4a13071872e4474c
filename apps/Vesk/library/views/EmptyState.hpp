#pragma once
#include <QLabel>
#include <QString>
#include <QWidget>

namespace vesk {

// The centred placeholder of a pane or list with nothing to show: an icon, a
// title and a description. It lets clicks through to what lies below it.
class EmptyState final : public QWidget {
 public:
  EmptyState(const QString& title, const QString& description, const QIcon& icon = {}, QWidget* parent = nullptr);
  void setTitle(const QString& title) { title_->setText(title); }
  void setDescription(const QString& description) { description_->setText(description); }
  QString title() const { return title_->text(); }
  QString description() const { return description_->text(); }

 private:
  QLabel* title_;
  QLabel* description_;
};

}  // namespace vesk
