#pragma once
#include <QWidget>
#include <functional>

#include "apps/Vesk/library/KnowledgeModel.hpp"

class QPushButton;
class QStackedLayout;

namespace vesk {

class BrowseList;

// The content column: the Browse / Ask switch over either the browse list or the
// Ask pane. The Ask pane is made afresh each time its tab is chosen (its typed
// question starts empty) and let go when Browse is chosen.
class SessionListPane final : public QWidget {
 public:
  explicit SessionListPane(KnowledgeModel& model, QWidget* parent = nullptr);
  void render();

  BrowseList* browseList() const { return browse_; }
  // The Ask pane while the Ask tab shows, else null.
  QWidget* askPane() const { return ask_; }
  QPushButton* tabButton(ContentTab tab) const { return tab == ContentTab::browse ? browseTab_ : askTab_; }

 private:
  KnowledgeModel& model_;
  QPushButton* browseTab_;
  QPushButton* askTab_;
  QStackedLayout* stack_;
  BrowseList* browse_;
  QWidget* ask_ = nullptr;
  std::function<void()> renderAsk_;
};

}  // namespace vesk
