/*
 * Builds a pane with one centred, wrapping label; Qt's parent ownership frees the layout and label
 * with the pane the caller receives.
 */
#include "apps/Vesk/Settings/AIToolsView.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

std::unique_ptr<QWidget> makeAIToolsView(const AppEnvironment&) {
  auto pane = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(pane.get());
  auto* label = new QLabel("Connecting AI coding tools to Vesk is not available in this build yet.");
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return pane;
}

}  // namespace vesk
