#pragma once
#include <QListView>
#include <QRect>
#include <functional>
#include <optional>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"

namespace vesk {

class DictionaryTermRows;

// The dictionary pane's list of terms, every row painted (no widget per row, so that
// thousands of terms cost a list model and the rows in sight): the switch, the term
// over its wrong spellings, and the edit and delete buttons. The list is as tall as
// its rows, so that the form around it scrolls them. A click on the switch turns the
// term on or off, on the term or the pencil opens it for editing, on the bin deletes
// it; Space turns the current row's term on or off and Return opens it.
class DictionaryTermList final : public QListView {
 public:
  // The parts of a row that take clicks, and one of them in a row.
  enum class Part { toggle, term, edit, remove };
  struct Spot {
    int row;
    Part part;
    bool operator==(const Spot&) const = default;
  };

  explicit DictionaryTermList(QWidget* parent = nullptr);

  // Shows these entries, in this order; the same list again changes nothing.
  void setEntries(const std::vector<DictionaryEntry>& entries);
  int count() const;
  // Where a part of row `row` lies in the viewport.
  QRect partRect(int row, Part part) const;
  // The part under the pointer, drawn as a button under the pointer is.
  const std::optional<Spot>& hovered() const { return hovered_; }

  std::function<void(const DictionaryEntry&, bool)> onToggle;
  std::function<void(const DictionaryEntry&)> onEdit;
  std::function<void(const DictionaryEntry&)> onRemove;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The form around the list scrolls it.
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  std::optional<Spot> spotAt(const QPoint& point) const;
  void act(const Spot& spot);
  void setHovered(std::optional<Spot> hovered);

  DictionaryTermRows* rows_;
  std::optional<Spot> pressed_;
  std::optional<Spot> hovered_;
};

}  // namespace vesk
