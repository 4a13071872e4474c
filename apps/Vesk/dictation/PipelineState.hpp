#pragma once
#include <string>
#include <variant>

namespace vesk {

// The dictation pipeline's state as the status menu shows it. Only the pipeline derives it.
class PipelineState {
 public:
  enum class Kind {
    failed,
    loadingModels,
    needsAccessibility,
    ready,
    listening,
    transcribing,
    // The dictation is stored and on the clipboard: a window is yet to take it.
    pasting,
    dictationDisabled
  };

  static PipelineState failed(std::string message) { return PipelineState(Kind::failed, std::move(message)); }
  static PipelineState loadingModels() { return PipelineState(Kind::loadingModels); }
  static PipelineState needsAccessibility() { return PipelineState(Kind::needsAccessibility); }
  static PipelineState ready() { return PipelineState(Kind::ready); }
  static PipelineState listening() { return PipelineState(Kind::listening); }
  static PipelineState transcribing() { return PipelineState(Kind::transcribing); }
  static PipelineState pasting() { return PipelineState(Kind::pasting); }
  static PipelineState dictationDisabled() { return PipelineState(Kind::dictationDisabled); }

  Kind kind() const { return kind_; }
  // The failure message; empty for other states.
  const std::string& message() const { return message_; }
  std::string label() const {
    switch (kind_) {
      case Kind::failed:
        return "Startup failed: " + message_;
      case Kind::loadingModels:
        return "Loading models…";
      case Kind::needsAccessibility:
        return "Push-to-talk key not watched (no X input)";
      case Kind::ready:
        return "Ready";
      case Kind::listening:
        return "Listening…";
      case Kind::transcribing:
        return "Transcribing…";
      case Kind::pasting:
        return "Pasting — waiting for a window to take the text";
      case Kind::dictationDisabled:
        return "Dictation disabled";
    }
    return {};
  }
  bool operator==(const PipelineState&) const = default;

 private:
  explicit PipelineState(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace vesk
