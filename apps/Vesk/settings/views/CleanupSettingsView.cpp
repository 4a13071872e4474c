/*
 * Connects the fields of the form to a model that the view refers to but does not own. User edits
 * go straight to the model's setters, and the model's onChange hook brings its state back through
 * render. The connections use signals that Qt sends for user actions only, so what render writes
 * into a field is not taken for an edit.
 */
#include "apps/Vesk/settings/views/CleanupSettingsView.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <charconv>

#include "apps/Vesk/dictation/TranscriptCleaner.hpp"

namespace vesk {

namespace {

// Accepts only text that is a number from its first character to its last: "1500" gives 1500 and
// "-5" gives -5, while "", "-", "12a" and values beyond 64 bits give nothing.
std::optional<std::int64_t> parsedInteger(const QString& text) {
  auto bytes = text.toStdString();
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  if (error != std::errc() || end != bytes.data() + bytes.size() || bytes.empty()) return std::nullopt;
  return value;
}

}  // namespace

CleanupSettingsView::CleanupSettingsView(CleanupPaneModel& model)
    : model_(model),
      enabled_(new QCheckBox("Clean up transcripts with an LLM")),
      url_(new QLineEdit),
      modelName_(new QLineEdit),
      apiKey_(new QLineEdit),
      apiKeyError_(new QLabel),
      timeout_(new QLineEdit),
      reasoning_(new QComboBox),
      test_(new QPushButton("Test")),
      progress_(new QProgressBar),
      result_(new QLabel) {
  addSection({},
             "Fixes punctuation and removes filler words via any OpenAI-compatible /chat/completions endpoint (LM "
             "Studio, Ollama, or a cloud API). Fail-open: if the server is down or slow, the raw transcript pastes "
             "unchanged.")
      ->addWidget(enabled_);
  // Uses clicked and not toggled, because toggled would also fire for the setChecked call in
  // render.
  QObject::connect(enabled_, &QCheckBox::clicked, this, [this](bool on) { model_.setEnabled(on); });

  auto* endpoint = new QFormLayout;
  addSection("Endpoint")->addLayout(endpoint);
  url_->setPlaceholderText(TranscriptCleaner::defaultURL);
  modelName_->setPlaceholderText("auto-detect from the server");
  apiKey_->setPlaceholderText("optional");
  apiKey_->setEchoMode(QLineEdit::Password);
  // Twelve digits fit easily into 64 bits. The pattern lets an empty field and a lone minus sign
  // stand, as both occur while typing; parsedInteger turns them down, so the model keeps its last
  // value until a full number is there.
  timeout_->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,12}"), timeout_));
  // Each item carries the value to store beside its label; the handler and render both work with
  // that value and not with the item's position.
  for (const auto& choice : CleanupPaneModel::reasoningChoices) reasoning_->addItem(choice.label, choice.value);
  endpoint->addRow("Base URL", url_);
  endpoint->addRow("Model", modelName_);
  endpoint->addRow("API key", apiKey_);
  endpoint->addRow(QString(), apiKeyError_);
  endpoint->addRow("Timeout (ms)", timeout_);
  endpoint->addRow("Reasoning effort", reasoning_);
  QObject::connect(url_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_.setURL(text.toStdString()); });
  QObject::connect(modelName_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_.setModel(text.toStdString()); });
  QObject::connect(apiKey_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_.setAPIKey(text.toStdString()); });
  QObject::connect(timeout_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (auto value = parsedInteger(text)) model_.setTimeoutMs(*value);
  });
  QObject::connect(reasoning_, &QComboBox::activated, this,
                   [this](int index) { model_.setReasoning(reasoning_->itemData(index).toString().toStdString()); });

  auto* testing = addSection(
      {}, "Sends a one-line completion to the endpoint using the settings above. Changes apply to the next dictation.");
  auto* row = new QHBoxLayout;
  row->addWidget(test_);
  // An empty range shows a moving bar, as the length of a test is not known.
  progress_->setRange(0, 0);
  progress_->setMaximumSize(80, 12);
  progress_->setTextVisible(false);
  row->addWidget(progress_);
  row->addStretch(1);
  testing->addLayout(row);
  testing->addWidget(result_);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QObject::connect(test_, &QPushButton::clicked, this, [this] { model_.runTest(); });
  finish();
  // Comes after the widgets are set up; the direct call then loads the model's present values into
  // them.
  model_.onChange = [this] { render(); };
  render();
}

// The model is only referenced and can live longer than this view, so the hook that captures the
// view has to be removed here.
CleanupSettingsView::~CleanupSettingsView() { model_.onChange = nullptr; }

void CleanupSettingsView::render() {
  enabled_->setChecked(model_.enabled());
  showText(*url_, model_.url());
  showText(*modelName_, model_.model());
  showText(*apiKey_, model_.apiKey());
  // Compares numbers and not text, so that a render while the user types does not rewrite an equal
  // entry: "0500" stays as typed when the model holds 500. An empty field parses to nothing, which
  // differs from any number, so a render fills in the model's value again.
  if (parsedInteger(timeout_->text()) != model_.timeoutMs()) timeout_->setText(QString::number(model_.timeoutMs()));
  // A stored value outside the choices shows no choice; it still goes to the server as stored.
  reasoning_->setCurrentIndex(reasoning_->findData(QString::fromStdString(model_.reasoning())));
  if (model_.apiKeyError())
    showStatus(*apiKeyError_, StatusTone::failure, QString::fromStdString(*model_.apiKeyError()));
  // The label keeps its old message when the error goes away; hiding it is what removes the
  // message from view.
  apiKeyError_->setVisible(model_.apiKeyError().has_value());

  test_->setText(model_.testing() ? "Testing…" : "Test");
  // Keeps a second click from starting another test while one is running.
  test_->setEnabled(!model_.testing());
  progress_->setVisible(model_.testing());
  if (const auto& result = model_.testResult()) {
    // The result is a variant; any alternative other than TestPassed is shown as a failure.
    bool passed = std::holds_alternative<CleanupPaneModel::TestPassed>(*result);
    showStatus(*result_, passed ? StatusTone::success : StatusTone::failure,
               QString::fromStdString(CleanupPaneModel::resultText(*result)));
  }
  result_->setVisible(model_.testResult().has_value());
}

}  // namespace vesk
