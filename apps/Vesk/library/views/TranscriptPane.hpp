#pragma once
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/library/KnowledgeModel.hpp"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace platform::app {
class Pasteboard;
}

namespace vesk {

class EmptyState;
class KindBadge;

// The detail column: the selected session's header (title, kind badge, start
// time, the project menu and "Copy Transcript") over its whole transcript as one
// selectable block of monospaced text; "No Session Selected" without a selection.
// Writes nothing itself: the menu assigns through the model, the copy button
// copies through it.
class TranscriptPane final : public QWidget {
 public:
  TranscriptPane(KnowledgeModel& model, platform::app::Pasteboard& pasteboard, QWidget* parent = nullptr);
  void render();

  QPlainTextEdit* text() const { return text_; }
  QPushButton* copyButton() const { return copy_; }
  QToolButton* projectButton() const { return project_; }
  QLabel* title() const { return title_; }

 private:
  void renderHeader(const KnowledgeModel::SessionHeader& header);
  void renderProjectMenu(const KnowledgeModel::SessionHeader& header);

  KnowledgeModel& model_;
  platform::app::Pasteboard& pasteboard_;
  QStackedLayout* pages_;
  EmptyState* noSelection_;
  QWidget* session_;
  QLabel* title_;
  KindBadge* badge_;
  QLabel* started_;
  QToolButton* project_;
  QMenu* projectMenu_;
  QPushButton* copy_;
  QStackedLayout* body_;
  QPlainTextEdit* text_;
  EmptyState* unavailable_;
  // What the header and text show now.
  std::optional<std::string> shownText_;
  std::vector<KProject> shownProjects_;
  std::optional<std::optional<std::int64_t>> shownProjectId_;
};

}  // namespace vesk
