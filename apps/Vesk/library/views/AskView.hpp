#pragma once
#include <QWidget>
#include <string>
#include <vector>

#include "apps/Vesk/library/AskMessage.hpp"
#include "apps/Vesk/library/KnowledgeModel.hpp"

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vesk {

// One message of the Ask conversation: the question at the trailing edge on the
// accent colour, an answer or a failure report at the leading edge, and under an
// answer one link per cited excerpt ("[2] Dictation @ 01:15") that shows that
// excerpt's session in the library.
class AskBubble final : public QWidget {
 public:
  AskBubble(const AskMessage& message, KnowledgeModel& model, QWidget* parent = nullptr);
  const AskMessage& message() const { return message_; }
  // The rounded bubble itself, without the margin that pushes it to its edge.
  QWidget* bubble() const { return bubble_; }

 private:
  AskMessage message_;
  QWidget* bubble_;
};

// The Ask tab: the conversation (an introduction while it is empty, the messages,
// "Thinking…" while an answer is pending) over a question field and its send
// button. Only the typed question is the pane's own; the conversation, the
// waiting flag and the scope are the model's, so they survive the pane.
class AskView final : public QWidget {
 public:
  explicit AskView(KnowledgeModel& model, QWidget* parent = nullptr);

  // Redraws from the model; cheap when nothing shown has changed. Call it after
  // every change of the model.
  void render();
  // Sends the typed question (trimmed) unless it is blank or an answer is pending;
  // the field empties as the question goes. Return and the send button call it.
  void send();

  QLineEdit* questionField() const { return field_; }
  QToolButton* sendButton() const { return send_; }
  std::vector<AskBubble*> bubbles() const { return bubbles_; }
  QWidget* waitingRow() const { return waiting_; }
  QWidget* introduction() const { return intro_; }

 private:
  void updateSendButton();
  void scrollToLastMessage();

  KnowledgeModel& model_;
  QScrollArea* scroll_;
  QVBoxLayout* conversation_;
  QWidget* intro_;
  QLabel* introText_;
  std::vector<AskBubble*> bubbles_;
  QWidget* waiting_;
  QLineEdit* field_;
  QToolButton* send_;

  // What the view shows now, to redraw only what changed.
  std::vector<AskMessage> shownMessages_;
  std::string shownScope_;
};

}  // namespace vesk
