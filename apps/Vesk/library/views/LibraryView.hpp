#pragma once
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "apps/Vesk/library/KnowledgeModel.hpp"

class QAction;
class QLabel;
class QSplitter;

namespace platform::app {
class Pasteboard;
}

namespace vesk {

class SessionListPane;
class SidebarView;
class TranscriptPane;

// The library window's content: a toolbar with the Vesk mark (and, at its end, that
// changes wait for the store while the model says so), the store notice
// (why history is not being saved and what to do) while the model holds one, over
// three columns (sidebar, session list or Ask, transcript), and the "Something Went Wrong"
// alert while the model reports a failed project or session action (dismissing
// it clears the report). It subscribes to the model's changes and redraws every
// pane once per turn of the event loop, however many changes came in it.
class LibraryView final : public QWidget {
 public:
  LibraryView(KnowledgeModel& model, platform::app::Pasteboard& pasteboard, QWidget* parent = nullptr);
  ~LibraryView() override;

  // Redraws every pane from the model now.
  void render();

  QSplitter* columns() const { return columns_; }
  SidebarView* sidebar() const { return sidebar_; }
  SessionListPane* sessionList() const { return sessionList_; }
  TranscriptPane* transcript() const { return transcript_; }
  // The open alert, null when none is.
  QMessageBox* alert() const { return alert_; }
  QWidget* storeNotice() const { return storeNotice_; }
  QLabel* storeNoticeText() const { return storeNoticeText_; }
  QLabel* editNotice() const { return editNotice_; }

 private:
  void renderAlert();
  void renderStoreNotice();

  KnowledgeModel& model_;
  QWidget* storeNotice_;
  QLabel* storeNoticeText_;
  QLabel* editNotice_;
  QAction* editNoticeAction_;
  QSplitter* columns_;
  SidebarView* sidebar_;
  SessionListPane* sessionList_;
  TranscriptPane* transcript_;
  QPointer<QMessageBox> alert_;
  bool renderPending_ = false;
};

}  // namespace vesk
