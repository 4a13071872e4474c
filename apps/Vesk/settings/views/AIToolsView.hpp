#pragma once
#include <QWidget>
#include <map>
#include <memory>

#include "apps/Vesk/AppEnvironment.hpp"
#include "apps/Vesk/settings/AIToolsModel.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace vesk {

// The "AI Tools" pane of the settings window: where vesk-mcp lies, one section per AI
// client (registration state, "Install", the last run's output, a command still to
// run by hand, the manual configuration) and the server's handshake test. It renders
// its AIToolsModel, which it owns for as long as the window keeps the pane, and runs
// detection each time it is shown.
class AIToolsView final : public QWidget {
 public:
  explicit AIToolsView(std::unique_ptr<AIToolsModel> model, QWidget* parent = nullptr);
  ~AIToolsView() override;

  AIToolsModel& model() { return *model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct ClientRow {
    QLabel* mark = nullptr;
    QLabel* status = nullptr;
    QProgressBar* busy = nullptr;
    QPushButton* install = nullptr;
    QLabel* output = nullptr;
    QWidget* pendingRow = nullptr;
    QLineEdit* pendingCommand = nullptr;
    QPushButton* copyCommand = nullptr;
    QToolButton* manualToggle = nullptr;
    QWidget* manual = nullptr;
    QLabel* snippet = nullptr;
  };

  QWidget* buildIntroSection();
  QWidget* buildClientSection(MCPClient client);
  QWidget* buildTestSection();
  void chooseProjectFolder();
  // Brings every widget in line with the model.
  void render();

  std::unique_ptr<AIToolsModel> model_;
  QWidget* binaryRow_ = nullptr;  // "Server binary" and the path
  QLabel* missingBinary_ = nullptr;
  QLabel* projectFolder_ = nullptr;
  std::map<MCPClient, ClientRow> rows_;
  QPushButton* testButton_ = nullptr;
  QProgressBar* testBusy_ = nullptr;
  QLabel* testMark_ = nullptr;
  QLabel* testResult_ = nullptr;
};

// The "AI Tools" tab of the settings window, made once when the window's content is
// built; the widget keeps its own model for as long as it lives (the process).
std::unique_ptr<QWidget> makeAIToolsView(const AppEnvironment& environment);

}  // namespace vesk
