/*
 * Shows dictionary entries as painted rows and turns mouse and key input into calls to the owner's
 * callbacks. Entries go from setEntries into the row model, and the delegate reads them from there
 * to paint. Painting and hit testing both take their rectangles from geometryOf, so a part is
 * clicked where it is drawn. The pointer is translated to a row and part by spotAt, and act turns
 * such a pair into a callback. The list does not change an entry itself: a new state shows once
 * the owner passes a new list to setEntries.
 */
#include "apps/Vesk/settings/views/DictionaryTermList.hpp"

#include <QAbstractListModel>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

#include "apps/Vesk/settings/DictionaryPaneModel.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace vesk {

namespace {

constexpr int kSpacing = 12;    // between the switch, the texts and the buttons
constexpr int kLineGap = 2;     // between the term and its wrong spellings
constexpr int kRowPadding = 3;  // above and below each row
constexpr int kIconSize = 16;

QFont termFont(QFont font) {
  font.setWeight(QFont::Medium);
  return font;
}

// The smaller, secondary style of the wrong spellings (the footers' callout size).
QFont aliasesFont(QFont font) {
  // Scales in points relative to the given font: 10 pt becomes 9.2 pt.
  font.setPointSizeF(font.pointSizeF() * 0.92);
  return font;
}

QString text(const std::string& value) { return QString::fromStdString(value); }

// Where the parts of a row lie, for painting and for clicks alike.
struct RowGeometry {
  // `texts` covers the term, its aliases and the gap between them, so that both lines form one
  // click target.
  QRect toggle, term, aliases, texts, edit, remove;
};

// Asks the current style how large a tool button around the icon is, so that the painted buttons
// and their click areas keep the theme's size.
QSize toolButtonSize(const QWidget& list) {
  QStyleOptionToolButton option;
  option.initFrom(&list);
  option.iconSize = QSize(kIconSize, kIconSize);
  option.toolButtonStyle = Qt::ToolButtonIconOnly;
  return list.style()->sizeFromContents(QStyle::CT_ToolButton, &option, option.iconSize, &list);
}

QSize indicatorSize(const QWidget& list) {
  return {list.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &list),
          list.style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &list)};
}

// The tallest of the two text lines, the button and the indicator decides. With lines of 17 and 15
// pixels, a 24 pixel button and a 16 pixel indicator, it is max(34, 24, 16) + 6 = 40. Nothing here
// depends on an entry, which is what lets all rows share one height.
int rowHeight(const QWidget& list) {
  const int texts =
      QFontMetrics(termFont(list.font())).height() + kLineGap + QFontMetrics(aliasesFont(list.font())).height();
  return std::max({texts, toolButtonSize(list).height(), indicatorSize(list).height()}) + 2 * kRowPadding;
}

// Centres vertically only; the caller chooses the left edge. A 16 pixel high part in a 40 pixel
// row whose top is 80 starts at 80 + 12 = 92.
QRect centredIn(const QRect& row, int left, QSize size) {
  return {QPoint(left, row.top() + (row.height() - size.height()) / 2), size};
}

// Lays the row out from both ends and gives the texts what remains. For a row from x 0, 400 wide,
// with a 16 pixel switch and 24 pixel buttons, the bin starts at 376, the pencil at 340, and the
// texts run from 28 to 328, 300 wide.
RowGeometry geometryOf(const QRect& row, const QWidget& list) {
  RowGeometry geometry;
  const QSize button = toolButtonSize(list);
  geometry.toggle = centredIn(row, row.left(), indicatorSize(list));
  // QRect::right() is the last pixel inside the rectangle, hence the + 1 to get the edge itself.
  geometry.remove = centredIn(row, row.right() + 1 - button.width(), button);
  geometry.edit = centredIn(row, geometry.remove.left() - kSpacing - button.width(), button);
  const int left = geometry.toggle.right() + 1 + kSpacing;
  const int right = geometry.edit.left() - kSpacing;
  const int termHeight = QFontMetrics(termFont(list.font())).height();
  const int aliasesHeight = QFontMetrics(aliasesFont(list.font())).height();
  const int top = row.top() + (row.height() - termHeight - kLineGap - aliasesHeight) / 2;
  // In a row too narrow for the switch and buttons the difference is negative; the width then
  // stays at 0.
  geometry.term = QRect(left, top, std::max(0, right - left), termHeight);
  geometry.aliases = QRect(left, top + termHeight + kLineGap, geometry.term.width(), aliasesHeight);
  geometry.texts = geometry.term.united(geometry.aliases);
  return geometry;
}

}  // namespace

// The flat model behind the list. It keeps its own copy of the entries and, at the same indexes,
// their alias lines, so the two vectors must change together. It stands outside the anonymous
// namespace because the header forward-declares it.
class DictionaryTermRows final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // Whether the rows changed.
  bool setEntries(const std::vector<DictionaryEntry>& entries) {
    // An equal list causes no reset, so the view keeps its current row, which a reset would drop.
    if (entries == entries_) return false;
    beginResetModel();
    entries_ = entries;
    aliases_.clear();
    aliases_.reserve(entries_.size());
    for (const auto& entry : entries_) aliases_.push_back(text(DictionaryPaneModel::aliasesLine(entry)));
    endResetModel();
    return true;
  }
  // Unchecked, as is aliases(): the row must lie between 0 and rowCount() - 1.
  const DictionaryEntry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
  const QString& aliases(int row) const { return aliases_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override {
    // A valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }
  // Enabled but not selectable: a row can become the current one for the keyboard without ever
  // being selected.
  Qt::ItemFlags flags(const QModelIndex&) const override { return Qt::ItemIsEnabled; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& shown = entry(index.row());
    if (role == Qt::DisplayRole) return text(shown.term);
    if (role == Qt::CheckStateRole) return shown.enabled ? Qt::Checked : Qt::Unchecked;
    // Both lines in one string, since a row has no child widgets that could be read out
    // separately.
    if (role == Qt::AccessibleTextRole) return text(shown.term) + '\n' + aliases(index.row());
    return {};
  }

 private:
  std::vector<DictionaryEntry> entries_;
  std::vector<QString> aliases_;  // each row's second line, made once
};

namespace {

// Paints a row straight from the model's entries rather than through data(). It is a child of the
// list it refers to.
class DictionaryRowPainter final : public QStyledItemDelegate {
 public:
  DictionaryRowPainter(const DictionaryTermRows& rows, DictionaryTermList& list)
      : QStyledItemDelegate(&list), rows_(rows), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {list_.viewport()->width(), rowHeight(list_)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& entry = rows_.entry(index.row());
    const RowGeometry geometry = geometryOf(option.rect, list_);
    // Follows the window's activation, so that the text takes the palette's inactive colours along
    // with the rest of the window.
    const auto group = list_.isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const QPalette& palette = list_.palette();
    QStyle* style = list_.style();
    painter->save();

    QStyleOptionButton toggle;
    toggle.initFrom(&list_);
    toggle.rect = geometry.toggle;
    // initFrom copies the state of the whole list. Without clearing these flags, every row's
    // switch would look focused or hovered whenever the list is.
    toggle.state = (toggle.state & ~(QStyle::State_HasFocus | QStyle::State_MouseOver)) |
                   (entry.enabled ? QStyle::State_On : QStyle::State_Off);
    if (hovered(index.row(), DictionaryTermList::Part::toggle)) toggle.state |= QStyle::State_MouseOver;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &toggle, painter, &list_);

    painter->setFont(termFont(list_.font()));
    painter->setPen(palette.color(group, entry.enabled ? QPalette::WindowText : QPalette::PlaceholderText));
    painter->drawText(geometry.term, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text(entry.term), Qt::ElideRight, geometry.term.width()));
    painter->setFont(aliasesFont(list_.font()));
    painter->setPen(palette.color(group, QPalette::PlaceholderText));
    painter->drawText(
        geometry.aliases, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(rows_.aliases(index.row()), Qt::ElideRight, geometry.aliases.width()));

    paintButton(*painter, geometry.edit, "pencil", hovered(index.row(), DictionaryTermList::Part::edit));
    paintButton(*painter, geometry.remove, "trash", hovered(index.row(), DictionaryTermList::Part::remove));
    // The view sets this flag on the current row; the frame appears only while the list holds the
    // keyboard focus.
    if (option.state & QStyle::State_HasFocus && list_.hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(&list_);
      focus.rect = option.rect;
      style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, &list_);
    }
    painter->restore();
  }

 private:
  bool hovered(int row, DictionaryTermList::Part part) const {
    return list_.hovered() == DictionaryTermList::Spot{row, part};
  }

  // A borderless button: its panel only under the pointer, as a tool button that raises.
  void paintButton(QPainter& painter, const QRect& rect, const char* symbol, bool underPointer) const {
    QStyleOptionToolButton button;
    button.initFrom(&list_);
    button.rect = rect;
    button.iconSize = QSize(kIconSize, kIconSize);
    button.icon = platform::app::desktop::symbolIcon(symbol);
    button.toolButtonStyle = Qt::ToolButtonIconOnly;
    button.subControls = QStyle::SC_ToolButton;
    button.state = (button.state & ~(QStyle::State_HasFocus | QStyle::State_MouseOver)) | QStyle::State_AutoRaise;
    if (underPointer) button.state |= QStyle::State_MouseOver | QStyle::State_Raised;
    list_.style()->drawComplexControl(QStyle::CC_ToolButton, &button, &painter, &list_);
  }

  const DictionaryTermRows& rows_;
  DictionaryTermList& list_;
};

}  // namespace

// The model is created first because the delegate takes a reference to it. Both have the list as
// their parent, which deletes them.
DictionaryTermList::DictionaryTermList(QWidget* parent) : QListView(parent), rows_(new DictionaryTermRows(this)) {
  setModel(rows_);
  setItemDelegate(new DictionaryRowPainter(*rows_, *this));
  // Lets the view measure one row and reuse the result, which holds because rowHeight is the same
  // for all of them.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A fixed vertical policy makes the layout take the height from sizeHint(), so a change in the
  // number of rows has to be announced with updateGeometry().
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // On the section's background, as the rows of a form are.
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  // Without tracking, move events come only while a button is held, and hovering would go
  // unnoticed.
  setMouseTracking(true);
}

void DictionaryTermList::setEntries(const std::vector<DictionaryEntry>& entries) {
  if (!rows_->setEntries(entries)) return;
  // A press on a row that the new list may hold another term in acts on nothing.
  pressed_.reset();
  if (currentIndex().row() >= rows_->rowCount()) setCurrentIndex({});
  updateGeometry();
}

int DictionaryTermList::count() const { return rows_->rowCount(); }

QSize DictionaryTermList::sizeHint() const {
  // Three rows of 40 pixels ask for 120, plus the frame at top and bottom.
  return {QListView::sizeHint().width(), rows_->rowCount() * rowHeight(*this) + 2 * frameWidth()};
}

// Starts from the row's visual rectangle, so the result is in viewport coordinates, like the mouse
// positions it is compared with.
QRect DictionaryTermList::partRect(int row, Part part) const {
  const RowGeometry geometry = geometryOf(visualRect(rows_->index(row)), *this);
  switch (part) {
    case Part::toggle:
      return geometry.toggle;
    case Part::term:
      return geometry.texts;
    case Part::edit:
      return geometry.edit;
    case Part::remove:
      return geometry.remove;
  }
  return {};
}

// Gives nothing for the gaps between the parts as well as for points outside the rows, so a click
// there has no effect.
std::optional<DictionaryTermList::Spot> DictionaryTermList::spotAt(const QPoint& point) const {
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return std::nullopt;
  for (Part part : {Part::toggle, Part::term, Part::edit, Part::remove}) {
    if (partRect(index.row(), part).contains(point)) return Spot{index.row(), part};
  }
  return std::nullopt;
}

void DictionaryTermList::act(const Spot& target) {
  // A copy: the call re-reads the list, which replaces the rows.
  const DictionaryEntry entry = rows_->entry(target.row);
  switch (target.part) {
    case Part::toggle:
      // Passes the wanted state, not the present one: an enabled term is reported with false.
      if (onToggle) onToggle(entry, !entry.enabled);
      return;
    case Part::term:
    case Part::edit:
      if (onEdit) onEdit(entry);
      return;
    case Part::remove:
      if (onRemove) onRemove(entry);
      return;
  }
}

void DictionaryTermList::mousePressEvent(QMouseEvent* event) {
  // The rows take no selection: a press only marks what the release acts on.
  pressed_ = event->button() == Qt::LeftButton ? spotAt(event->position().toPoint()) : std::nullopt;
  // Makes the pressed row current, so that Space and Return go on from there.
  if (pressed_) setCurrentIndex(rows_->index(pressed_->row));
  event->accept();
}

void DictionaryTermList::mouseReleaseEvent(QMouseEvent* event) {
  // Takes the press out before acting: the callback may lead back into setEntries, which resets
  // pressed_, while this local copy stays valid.
  const auto pressed = std::exchange(pressed_, std::nullopt);
  event->accept();
  // Acts only if the release hits the same part of the same row, so sliding off before letting go
  // cancels the click. The separate test of `pressed` matters because two empty spots also compare
  // equal.
  if (event->button() == Qt::LeftButton && pressed && spotAt(event->position().toPoint()) == pressed) act(*pressed);
}

// Qt reports the second press of a quick pair as a double click. Treated as a press, it makes two
// fast clicks on a switch count as two.
void DictionaryTermList::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void DictionaryTermList::mouseMoveEvent(QMouseEvent* event) {
  setHovered(spotAt(event->position().toPoint()));
  event->accept();
}

void DictionaryTermList::leaveEvent(QEvent* event) {
  setHovered(std::nullopt);
  QListView::leaveEvent(event);
}

void DictionaryTermList::setHovered(std::optional<Spot> hovered) {
  if (hovered == hovered_) return;
  // The list may have shrunk since this row was hovered, so its number is checked before the
  // repaint.
  if (hovered_ && hovered_->row < count()) update(rows_->index(hovered_->row));
  hovered_ = hovered;
  if (hovered_) update(rows_->index(hovered_->row));
  viewport()->setCursor(hovered && hovered->part == Part::term ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DictionaryTermList::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  // The keys act on the current row, wherever the pointer is; other keys, such as the arrows, go
  // to the base class.
  if (current.isValid() && event->key() == Qt::Key_Space) return act({current.row(), Part::toggle});
  if (current.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    return act({current.row(), Part::edit});
  }
  QListView::keyPressEvent(event);
}

// An ignored wheel event is passed on to the parent widget.
void DictionaryTermList::wheelEvent(QWheelEvent* event) { event->ignore(); }

bool DictionaryTermList::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const auto target = spotAt(help->pos());
  QString tip;
  if (target && target->part == Part::edit) tip = "Edit";
  if (target && target->part == Part::remove) tip = "Delete";
  // A term or its wrong spellings cut to the row's width show whole.
  if (target && target->part == Part::term) {
    const QString line = text(rows_->entry(target->row).term) + '\n' + rows_->aliases(target->row);
    const RowGeometry geometry = geometryOf(visualRect(rows_->index(target->row)), *this);
    // Measures with the same fonts and widths as paint(), so the tip appears when either line is
    // elided: a term of 310 pixels in a width of 300 counts as cut.
    const bool cut =
        QFontMetrics(termFont(font())).horizontalAdvance(text(rows_->entry(target->row).term)) >
            geometry.term.width() ||
        QFontMetrics(aliasesFont(font())).horizontalAdvance(rows_->aliases(target->row)) > geometry.aliases.width();
    if (cut) tip = line;
  }
  if (tip.isEmpty()) {
    // Takes down a tip left over from another part when the pointer now rests where there is none.
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), tip, viewport());
  }
  return true;
}

}  // namespace vesk
