#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "apps/Vesk/library/KnowledgeService.hpp"
#include "apps/Vesk/library/views/PaintedRows.hpp"

namespace vesk {

class SessionListRows;
class SessionListPainter;

// The sessions, one row each: title and kind badge; the preview (up to two lines,
// none when empty); when it started, relative to now (kept up with the clock), and for a meeting the number
// of speakers. Under them "Load More" while more can be loaded. One session at a time
// is selected, by click or keys. A list model with rows painted by the list's
// delegate over the item view's own background (selection, focus); a further page
// is appended without touching the rows shown. A row's accessible text is what it
// shows, one line per part.
class SessionList final : public PaintedRowList {
 public:
  explicit SessionList(QWidget* parent = nullptr);

  // Shows `sessions`, and "Load More" under them when `canLoadMore`.
  void setSessions(const std::vector<KSessionSummary>& sessions, bool canLoadMore);
  // Selects the row of `session`, or none when it is not listed; tells no one.
  void setSelectedSession(std::optional<std::int64_t> session);
  // Rows, "Load More" included.
  int count() const;
  // The preview's lines as row `row` shows them now.
  QStringList previewLines(int row) const;

  // Called with the session the user selected (none when the selection was cleared).
  std::function<void(std::optional<std::int64_t>)> onSelect;
  std::function<void()> onLoadMore;

 protected:
  void timePassed() override;

 private:
  SessionListRows* rows_;  // the list's children
  SessionListPainter* painter_;
  bool selecting_ = false;
};

}  // namespace vesk
