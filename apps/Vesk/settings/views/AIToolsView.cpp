/*
 * Builds the pane's widgets once and afterwards only updates them from the model. Clicks go to the
 * model and change no widget state here, apart from the checkable toggle, which flips itself; the
 * model's onChange hook then leads to render, which copies the whole state back into the widgets.
 * The per-client widgets are kept in rows_, which the section builder fills and render walks. The
 * sections must therefore exist before the first render.
 */
#include "apps/Vesk/settings/views/AIToolsView.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {
namespace {

const QColor kGreen(40, 160, 70);
const QColor kRed(215, 0, 21);
const QColor kOrange(200, 110, 0);
const QColor kSecondary(110, 110, 115);

QString qText(const std::string& text) { return QString::fromStdString(text); }

// Scales the application font, so the size follows the desktop's setting: a 10 point font gives
// 9.5.
QFont calloutFont() {
  QFont font = QApplication::font();
  font.setPointSizeF(font.pointSizeF() * 0.95);
  return font;
}

// Takes the family from the system's fixed-width font but the size from the application font, so
// that it stays in proportion to the labels beside it: 10 points give 8.5.
QFont captionMonospaceFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(QApplication::font().pointSizeF() * 0.85);
  return font;
}

// Changes a copy of the widget's palette, which keeps its other colours. Both text roles are set
// because labels draw with WindowText and entry fields with Text.
void setColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

// The label has no parent yet; the layout that receives it gives it one, and with that an owner.
// Without a colour it keeps the inherited palette.
QLabel* makeLabel(const QString& text, const QFont& font, std::optional<QColor> colour = std::nullopt) {
  auto* label = new QLabel(text);
  label->setFont(font);
  if (colour) setColour(label, *colour);
  return label;
}

QLabel* makeSelectable(QLabel* label) {
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The small activity indicator: a busy bar.
QProgressBar* makeBusyIndicator() {
  auto* busy = new QProgressBar;
  // An empty range, with minimum and maximum both 0, makes Qt show a moving bar instead of a
  // percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(48, 10);
  return busy;
}

// A one-line label that shortens its text in the middle to the width it is given.
class MiddleElidedLabel final : public QLabel {
 public:
  // Keeps the whole text apart from the shown one, because the shown text is cut again from it at
  // each new width. The tooltip gives the reader the part that was cut out.
  void setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(text);
    fit();
  }
  // A plain one-line label asks for at least the width of its text, which would stop the layout
  // from making it narrower. Allowing 60 pixels leaves room for shortening.
  QSize minimumSizeHint() const override { return {60, QLabel::minimumSizeHint().height()}; }
  // Measures the full text and not the shortened one; otherwise a label that had once shrunk would
  // ask only for its shrunken width and not grow back.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(fullText_), QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  // Runs inside the resize event too. Setting the text there does not start a resize loop, since
  // the width hints above do not depend on the shortened text.
  void fit() { setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, contentsRect().width())); }
  QString fullText_;
};

// Installs a QVBoxLayout on each section, which the builders below rely on when they cast
// section->layout() back to that type.
QGroupBox* makeSection(const QString& title) {
  auto* section = new QGroupBox(title);
  auto* layout = new QVBoxLayout(section);
  layout->setSpacing(8);
  return section;
}

}  // namespace

AIToolsView::AIToolsView(std::unique_ptr<AIToolsModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* content = new QWidget;
  auto* sections = new QVBoxLayout(content);
  sections->setSpacing(12);
  sections->addWidget(buildIntroSection());
  for (const MCPClient client : allMCPClients) sections->addWidget(buildClientSection(client));
  sections->addWidget(buildTestSection());
  sections->addStretch(1);

  auto* scroll = new QScrollArea;
  // Lets the content follow the width of the pane, so that wrapped labels reflow and scrolling is
  // needed only for what still does not fit.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);

  // The hook is set after the sections are built, because render writes to their widgets without
  // checking for null. The direct call then fills in the initial state, as the labels and the test
  // button start without text.
  model_->onChange = [this] { render(); };
  render();
}

// The hook captures this view, and the widget pointers are destroyed before the model, which is
// declared ahead of them. Clearing it first keeps a late change from rendering into a
// half-destroyed view.
AIToolsView::~AIToolsView() { model_->onChange = nullptr; }

QWidget* AIToolsView::buildIntroSection() {
  QGroupBox* section = makeSection("Connect to AI Tools");
  auto* layout = static_cast<QVBoxLayout*>(section->layout());
  QLabel* intro = makeLabel(AIToolsModel::introText, calloutFont(), kSecondary);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  // The path row and the missing-binary warning are both built here; render shows exactly one of
  // them, depending on whether the model has a binary path.
  binaryRow_ = new QWidget;
  auto* binaryRow = new QHBoxLayout(binaryRow_);
  binaryRow->setContentsMargins(0, 0, 0, 0);
  binaryRow->addWidget(new QLabel("Server binary"));
  auto* path = new MiddleElidedLabel;
  path->setFont(captionMonospaceFont());
  setColour(path, kSecondary);
  makeSelectable(path);
  // The label has no final width yet, so this first shortening is provisional; the resize that
  // comes with the layout does it again.
  if (const auto& binary = model_->model().binaryPath()) path->setFullText(qText(binary->string()));
  binaryRow->addWidget(path, 1);
  layout->addWidget(binaryRow_);

  missingBinary_ = makeLabel(QString("\u26A0 ") + AIToolsModel::missingBinaryText, calloutFont(), kOrange);
  missingBinary_->setObjectName("missing-binary");
  missingBinary_->setWordWrap(true);
  layout->addWidget(missingBinary_);

  auto* projectRow = new QHBoxLayout;
  projectRow->addWidget(new QLabel("Project folder"));
  projectFolder_ = makeSelectable(makeLabel("", captionMonospaceFont(), kSecondary));
  projectFolder_->setWordWrap(true);
  projectRow->addWidget(projectFolder_, 1);
  auto* choose = new QPushButton("Choose\u2026");
  connect(choose, &QPushButton::clicked, this, [this] { chooseProjectFolder(); });
  projectRow->addWidget(choose);
  layout->addLayout(projectRow);
  return section;
}

QWidget* AIToolsView::buildClientSection(MCPClient client) {
  QGroupBox* section = makeSection(qText(std::string(displayName(client))));
  auto* layout = static_cast<QVBoxLayout*>(section->layout());
  // Creates the client's entry on first use. The reference stays valid while other clients are
  // added, since a std::map does not move its elements.
  ClientRow& row = rows_[client];

  auto* statusRow = new QHBoxLayout;
  row.mark = new QLabel;
  row.status = makeLabel("", calloutFont());
  // The object names end in the client's raw value, which tells the same widget in different
  // client sections apart. The section title uses the display name instead.
  row.status->setObjectName("status-" + qText(std::string(rawValue(client))));
  row.busy = makeBusyIndicator();
  const QString name = qText(std::string(rawValue(client)));
  row.install = new QPushButton("Install");
  row.install->setObjectName("install-" + name);
  // The handlers capture the client by value and not the row reference, which is a local of this
  // method and gone by the time of a click.
  connect(row.install, &QPushButton::clicked, this, [this, client] { model_->install(client); });
  statusRow->addWidget(row.mark);
  statusRow->addWidget(row.status);
  statusRow->addStretch(1);
  statusRow->addWidget(row.busy);
  statusRow->addWidget(row.install);
  layout->addLayout(statusRow);

  row.output = makeSelectable(makeLabel("", captionMonospaceFont()));
  row.output->setObjectName("output-" + name);
  row.output->setWordWrap(true);
  layout->addWidget(row.output);

  row.pendingRow = new QWidget;
  auto* pending = new QHBoxLayout(row.pendingRow);
  pending->setContentsMargins(0, 0, 0, 0);
  pending->setSpacing(8);
  row.pendingCommand = new QLineEdit;
  row.pendingCommand->setObjectName("pending-command-" + name);
  // Read-only still lets the user select the command and scroll through it, but what is shown
  // stays the model's text.
  row.pendingCommand->setReadOnly(true);
  row.pendingCommand->setFont(captionMonospaceFont());
  row.copyCommand = new QPushButton("Copy");
  row.copyCommand->setObjectName("copy-command-" + name);
  connect(row.copyCommand, &QPushButton::clicked, this, [this, client] { model_->copyPendingCommand(client); });
  pending->addWidget(row.pendingCommand, 1);
  pending->addWidget(row.copyCommand);
  layout->addWidget(row.pendingRow);

  row.manualToggle = new QToolButton;
  row.manualToggle->setObjectName("manual-" + name);
  row.manualToggle->setText("Manual configuration");
  row.manualToggle->setFont(calloutFont());
  row.manualToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  row.manualToggle->setAutoRaise(true);
  row.manualToggle->setCheckable(true);
  // The toggled signal also fires when render calls setChecked, but only if the state really
  // changes. After a click the button already has the new state, so rendering the same value sends
  // nothing back and the exchange ends.
  connect(row.manualToggle, &QToolButton::toggled, this,
          [this, client](bool shown) { model_->setShowManual(client, shown); });
  layout->addWidget(row.manualToggle);

  row.manual = new QWidget;
  auto* manual = new QVBoxLayout(row.manual);
  manual->setContentsMargins(0, 4, 0, 0);
  manual->setSpacing(8);
  row.snippet = makeSelectable(makeLabel("", captionMonospaceFont()));
  manual->addWidget(row.snippet);
  auto* copySnippet = new QPushButton("Copy Snippet");
  copySnippet->setFont(calloutFont());
  connect(copySnippet, &QPushButton::clicked, this, [this, client] { model_->copySnippet(client); });
  manual->addWidget(copySnippet, 0, Qt::AlignLeft);
  layout->addWidget(row.manual);
  return section;
}

// The button gets its text from render, because the title changes with the model's state.
QWidget* AIToolsView::buildTestSection() {
  QGroupBox* section = makeSection("");
  auto* layout = static_cast<QVBoxLayout*>(section->layout());
  auto* row = new QHBoxLayout;
  testButton_ = new QPushButton;
  testButton_->setObjectName("test-server");
  connect(testButton_, &QPushButton::clicked, this, [this] { model_->testServer(); });
  testBusy_ = makeBusyIndicator();
  testMark_ = new QLabel;
  testResult_ = makeSelectable(makeLabel("", calloutFont()));
  testResult_->setObjectName("test-result");
  row->addWidget(testButton_);
  row->addWidget(testBusy_);
  row->addStretch(1);
  row->addWidget(testMark_);
  row->addWidget(testResult_);
  layout->addLayout(row);
  QLabel* footer = makeLabel(AIToolsModel::testFooterText, calloutFont(), kSecondary);
  footer->setWordWrap(true);
  layout->addWidget(footer);
  return section;
}

void AIToolsView::chooseProjectFolder() {
  const QString folder = QFileDialog::getExistingDirectory(this, "Choose a Project Folder");
  // Qt returns an empty string when the dialog is cancelled; the model then keeps the folder it
  // had.
  if (!folder.isEmpty()) model_->chooseProjectFolder(std::filesystem::path(folder.toStdString()));
}

// Refreshes everything without asking what changed, so it can be called at any time after
// construction and gives the same result when repeated.
void AIToolsView::render() {
  const MCPModel& model = model_->model();
  const bool located = model.binaryPath().has_value();
  binaryRow_->setVisible(located);
  missingBinary_->setVisible(!located);
  projectFolder_->setText(qText(model_->projectFolderText()));

  for (auto& [client, widgets] : rows_) {
    const MCPModel::RowState& row = model.row(client);
    widgets.mark->setText(row.installed ? "\u2714" : "\u25CC");
    setColour(widgets.mark, row.installed ? kGreen : kSecondary);
    widgets.status->setText(qText(row.status));
    setColour(widgets.status, row.installed ? palette().color(QPalette::WindowText) : kSecondary);
    widgets.busy->setVisible(row.installing);
    widgets.install->setEnabled(model_->installEnabled(client));

    // The output and the pending command are optional. Without a value the widget is hidden and
    // its text emptied, so nothing from an earlier run stays in it.
    widgets.output->setVisible(row.installOutput.has_value());
    widgets.output->setText(qText(row.installOutput.value_or("")));
    setColour(widgets.output, row.installFailed ? kRed : kSecondary);

    widgets.pendingRow->setVisible(row.pendingCommand.has_value());
    widgets.pendingCommand->setText(qText(row.pendingCommand.value_or("")));
    // Setting the text leaves the cursor at the end, which would scroll a long command to its
    // tail; position 0 shows its beginning.
    widgets.pendingCommand->setCursorPosition(0);
    widgets.copyCommand->setText(qText(model_->copyCommandTitle(client)));

    const bool shown = model_->showManual(client);
    widgets.manualToggle->setChecked(shown);
    widgets.manualToggle->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    widgets.manual->setVisible(shown);
    widgets.snippet->setText(qText(model.manualSnippet(client)));
  }

  testButton_->setText(qText(model_->testButtonTitle()));
  testButton_->setEnabled(model_->testEnabled());
  testBusy_->setVisible(model.testing());
  // The mark and the text appear together and only once there is a result. Without one, the mark
  // set below is the cross, but it stays hidden.
  const bool haveResult = model.testResult().has_value();
  testMark_->setVisible(haveResult);
  testResult_->setVisible(haveResult);
  testMark_->setText(model.testSucceeded() ? "\u2714" : "\u2716");
  setColour(testMark_, model.testSucceeded() ? kGreen : kRed);
  testResult_->setText(qText(model.testResult().value_or("")));
}

// Qt sends this event each time the pane becomes visible, so returning to the tab runs detection
// again, not just the first opening.
void AIToolsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->paneShown();
}

// The view takes ownership of the model made here, so the caller has a single object to keep.
std::unique_ptr<QWidget> makeAIToolsView(const AppEnvironment& environment) {
  return std::make_unique<AIToolsView>(std::make_unique<AIToolsModel>(environment.loop, environment.pasteboard));
}

}  // namespace vesk
