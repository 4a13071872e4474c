#pragma once
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "apps/Vesk/library/KnowledgeModel.hpp"

class QLabel;
class QLineEdit;
class QStackedLayout;
class QVBoxLayout;
class QToolButton;

namespace vesk {

class EmptyState;
class SearchHitList;
class SessionList;
class Spinner;

// The Browse tab: the search field, the list's error line, the recordings not
// yet processed (while the model shows them), and either the
// sessions of the sidebar's scope (page by page, "Load More") or the search hits
// while the field holds more than blanks. Reads the model and writes only
// `searchText` and `selectedSessionId`; a click on a hit selects it.
class BrowseList final : public QWidget {
 public:
  explicit BrowseList(KnowledgeModel& model, QWidget* parent = nullptr);
  // Follows the model; rows are rebuilt only when what they show changed.
  void render();

  QLineEdit* searchField() const { return searchField_; }
  SessionList* sessionList() const { return sessionList_; }
  SearchHitList* hitList() const { return hitList_; }
  QWidget* unprocessedPanel() const { return unprocessedPanel_; }

 private:
  void renderUnprocessed();
  void renderSessions();
  void renderHits();

  KnowledgeModel& model_;
  QLineEdit* searchField_;
  Spinner* spinner_;
  QToolButton* clearButton_;
  QLabel* errorLine_;
  QWidget* unprocessedPanel_;
  QVBoxLayout* unprocessedRows_;
  QStackedLayout* lists_;
  SessionList* sessionList_;
  EmptyState* sessionsEmpty_;
  SearchHitList* hitList_;
  EmptyState* hitsEmpty_;
  // What the lists show now.
  std::vector<UnprocessedRecording> shownUnprocessed_;
  std::vector<KSessionSummary> shownSessions_;
  bool shownCanLoadMore_ = false;
  std::vector<KSearchHit> shownHits_;
};

}  // namespace vesk
