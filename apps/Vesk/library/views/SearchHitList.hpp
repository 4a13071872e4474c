#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "apps/Vesk/library/KnowledgeService.hpp"
#include "apps/Vesk/library/views/PaintedRows.hpp"

namespace vesk {

class SearchHitRows;
class SearchHitPainter;

// The search hits, one row each: title, offset into the session, speaker and kind
// badge; the snippet (up to three lines, the last cut with "…" where more
// follows); when the session started. The rows of the selected session are tinted.
// A list model with rows painted by the list's delegate: no widget per row, only
// the rows in sight are painted, and each snippet keeps its lines per width. A row's
// accessible text is what it shows, one line per part.
class SearchHitList final : public PaintedRowList {
 public:
  explicit SearchHitList(QWidget* parent = nullptr);

  // Shows `hits`, those of `selectedSession` tinted.
  void setHits(const std::vector<KSearchHit>& hits, std::optional<std::int64_t> selectedSession);
  void setSelectedSession(std::optional<std::int64_t> selectedSession);
  int count() const;
  // The snippet's lines as row `row` shows them now.
  QStringList snippetLines(int row) const;
  // Called with the row of a hit clicked.
  std::function<void(std::size_t row)> onClick;

 protected:
  void timePassed() override;

 private:
  SearchHitRows* rows_;  // the list's children
  SearchHitPainter* painter_;
};

}  // namespace vesk
