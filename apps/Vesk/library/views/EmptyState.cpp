/*
 * Stacks an optional icon, a bold title and a dimmer description in the middle of the widget; the
 * two labels exist before the layout, so their texts can be replaced later without rebuilding it.
 */
#include "apps/Vesk/library/views/EmptyState.hpp"

#include <QIcon>
#include <QVBoxLayout>

namespace vesk {

EmptyState::EmptyState(const QString& title, const QString& description, const QIcon& icon, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)), description_(new QLabel(description, this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignCenter);
  layout->setSpacing(6);
  // Without an icon no image label is made, so no gap is left above the title.
  if (!icon.isNull()) {
    auto* image = new QLabel(this);
    image->setPixmap(icon.pixmap(40, 40, QIcon::Disabled));
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);
  }
  QFont titleFont = title_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  titleFont.setBold(true);
  title_->setFont(titleFont);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  description_->setAlignment(Qt::AlignCenter);
  description_->setWordWrap(true);
  // A palette role instead of a fixed colour lets the text follow a change of theme.
  description_->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(title_);
  layout->addWidget(description_);
}

}  // namespace vesk
