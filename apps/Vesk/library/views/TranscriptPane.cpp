/*
 * Presents the model's selected session through two nested page stacks: pages_ switches between
 * the "No Session Selected" page and the session, and body_, inside the session page, between the
 * transcript and a notice shown while it loads or is unavailable. The constructor builds the
 * widgets once and ends with render(), which reads the model and updates the pages, header and
 * project menu. Choosing a project and copying go through the model; the pane keeps copies of what
 * it last showed to spot changes.
 */
#include "apps/Vesk/library/views/TranscriptPane.hpp"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/Vesk/library/KFormat.hpp"
#include "apps/Vesk/library/SessionDisplay.hpp"
#include "apps/Vesk/library/views/EmptyState.hpp"
#include "apps/Vesk/library/views/ScrollBarBands.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace vesk {

TranscriptPane::TranscriptPane(KnowledgeModel& model, platform::app::Pasteboard& pasteboard, QWidget* parent)
    : QWidget(parent), model_(model), pasteboard_(pasteboard) {
  pages_ = new QStackedLayout(this);
  noSelection_ =
      new EmptyState("No Session Selected", "Pick a meeting or dictation from the list, or search across everything.",
                     platform::app::desktop::symbolIcon("bird"), this);
  pages_->addWidget(noSelection_);

  session_ = new QWidget(this);
  auto* column = new QVBoxLayout(session_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 16, 16, 16);
  header->setSpacing(12);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(5);
  title_ = wrappedLabel("", 2, session_);
  scaleFont(title_, 1.45, QFont::DemiBold);
  // Two lines of the scaled font plus 2 pixels of slack, so this has to follow scaleFont().
  title_->setMaximumHeight(title_->fontMetrics().lineSpacing() * 2 + 2);
  heading->addWidget(title_);
  auto* kindLine = new QHBoxLayout;
  kindLine->setSpacing(8);
  badge_ = new KindBadge("", session_);
  kindLine->addWidget(badge_);
  started_ = new QLabel(session_);
  scaleFont(started_, 0.85);
  setSecondaryStyle(started_);
  kindLine->addWidget(started_);
  kindLine->addStretch();
  heading->addLayout(kindLine);
  header->addLayout(heading, 1);

  project_ = new QToolButton(session_);
  project_->setIcon(platform::app::desktop::symbolIcon("folder"));
  project_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  project_->setPopupMode(QToolButton::InstantPopup);
  project_->setToolTip("Assign this session to a project");
  // The button does not take ownership of a menu, hence the parent. The menu object stays and
  // renderProjectMenu() refills it.
  projectMenu_ = new QMenu(project_);
  project_->setMenu(projectMenu_);
  header->addWidget(project_, 0, Qt::AlignTop);
  copy_ = new QPushButton("Copy Transcript", session_);
  copy_->setIcon(platform::app::desktop::symbolIcon("doc.on.doc"));
  header->addWidget(copy_, 0, Qt::AlignTop);
  column->addLayout(header);

  auto* divider = new QFrame(session_);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setStyleSheet("QFrame { color: palette(mid); }");
  column->addWidget(divider);

  body_ = new QStackedLayout;
  text_ = new QPlainTextEdit(session_);
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A bar that is always there keeps the text's width, and so its wrapping, the same whether or
  // not the transcript overflows.
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->document()->setDocumentMargin(16);
  paintScrollBarInBands(*text_);
  body_->addWidget(text_);
  unavailable_ = new EmptyState("Transcript Unavailable", "",
                                platform::app::desktop::symbolIcon("exclamationmark.triangle"), session_);
  body_->addWidget(unavailable_);
  column->addLayout(body_, 1);
  pages_->addWidget(session_);

  connect(copy_, &QPushButton::clicked, this, [this] { model_.copyTranscript(pasteboard_); });
  render();
}

void TranscriptPane::render() {
  const auto& header = model_.selectedHeader();
  if (!header) {
    // Neither text_ nor shownText_ is touched on this path, so the two stay in step for the next
    // selection.
    pages_->setCurrentWidget(noSelection_);
    return;
  }
  pages_->setCurrentWidget(session_);
  renderHeader(*header);
  const auto& text = model_.transcriptText();
  if (text) {
    // setPlainText() resets the scroll position and the text selection, so an unchanged transcript
    // is left alone. After a loading or error notice shownText_ is empty, and even the same text
    // is set again.
    if (shownText_ != text) text_->setPlainText(toQString(*text));
    body_->setCurrentWidget(text_);
  } else if (model_.transcriptLoading()) {
    // Both notices share one EmptyState, so each branch sets the title as well as the description.
    unavailable_->setTitle(QString::fromUtf8("Loading Transcript\u2026"));
    unavailable_->setDescription("Vesk is reading the history database.");
    body_->setCurrentWidget(unavailable_);
  } else {
    unavailable_->setTitle("Transcript Unavailable");
    unavailable_->setDescription(toQString(model_.transcriptError().value_or("This session has no transcript.")));
    body_->setCurrentWidget(unavailable_);
  }
  shownText_ = text;
  copy_->setEnabled(text.has_value());
}

void TranscriptPane::renderHeader(const KnowledgeModel::SessionHeader& header) {
  title_->setText(toQString(sessionDisplayTitle(header.kind, header.title)));
  badge_->setKind(header.kind);
  started_->setVisible(!header.startedAt.empty());
  started_->setText(toQString(KFormat::absoluteString(header.startedAt)));
  renderProjectMenu(header);
}

void TranscriptPane::renderProjectMenu(const KnowledgeModel::SessionHeader& header) {
  const auto& projects = model_.projects();
  if (projects == shownProjects_ && shownProjectId_ == header.projectId) return;
  // A session without a project and one whose project is not in the list both give end(), and the
  // button reads "No Project"; only the first also gets that menu entry checked.
  const auto current =
      header.projectId ? std::ranges::find(projects, *header.projectId, &KProject::id) : projects.end();
  project_->setText(current != projects.end() ? toQString(current->name) : QString("No Project"));
  // clear() deletes the actions the menu owns and their connections with them, so entries do not
  // pile up from one rebuild to the next.
  projectMenu_->clear();
  auto* none = projectMenu_->addAction("No Project");
  none->setCheckable(true);
  none->setChecked(!header.projectId);
  connect(none, &QAction::triggered, this, [this] { model_.assignSelectedSession(std::nullopt); });
  if (!projects.empty()) projectMenu_->addSeparator();
  for (const auto& project : projects) {
    auto* item = projectMenu_->addAction(toQString(project.name));
    item->setCheckable(true);
    item->setChecked(header.projectId == project.id);
    // The id is captured by value: `project` refers into the model's list, which may have changed
    // by the time the entry is chosen.
    connect(item, &QAction::triggered, this, [this, id = project.id] { model_.assignSelectedSession(id); });
  }
  shownProjects_ = projects;
  shownProjectId_ = header.projectId;
}

}  // namespace vesk
