#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace corvane {

// Why an update committed text.
struct CommitReason {
  enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
  Kind kind;
  std::string character;  // the mark (one grapheme) for `punctuation`, empty otherwise

  static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
  static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
  static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
  static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
  bool operator==(const CommitReason& other) const { return kind == other.kind && character == other.character; }
};

struct CommitLayerUpdate {
  std::string committedText;                     // everything committed so far; never changes again
  std::string ghostText;                         // the tentative tail the next partial text may rewrite
  std::string totalText;                         // what to display: committed then ghost text
  std::optional<CommitReason> lastCommitReason;  // absent when this update committed nothing
  std::chrono::system_clock::time_point timestamp;
};

// Splits a streaming recognizer's ever-changing partial transcript into committed
// text and ghost text: text is committed up to the last punctuation mark of a
// partial result, at the end of an utterance, on request, or (if enabled) once a
// partial text has stood without punctuation for the debounce interval. Calls run
// one at a time; the callback runs inside the call (or the timer) that produced the
// update, so it must not call back into the layer.
class PunctuationCommitLayer {
 public:
  using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

  // `punctuationMarks` holds single characters (grapheme clusters) as UTF-8.
  PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
  ~PunctuationCommitLayer();  // a pending timer is dropped; the timer thread is joined
  PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
  PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

  // `text` is the partial hypothesis of everything after the committed text.
  CommitLayerUpdate processPartialText(std::string_view text);
  CommitLayerUpdate processEOU();
  CommitLayerUpdate manualCommit();
  void reset();
  void setUpdateCallback(UpdateCallback callback);

 private:
  CommitLayerUpdate commitAll(CommitReason reason);
  void invalidateDebounce();
  void startDebounceTimer();
  void commitGhostText(CommitReason reason);
  void appendCommitted(std::string_view piece);
  CommitLayerUpdate publish(std::optional<CommitReason> reason);
  void runTimer();

  const double debounceTimeout_;
  const std::set<std::string> punctuationMarks_;  // in composed normal form
  const bool commitOnTimeout_;

  std::mutex mutex_;  // held for each whole operation, callback included
  std::string committedText_;
  std::string ghostText_;
  std::uint64_t debounceGeneration_ = 0;
  UpdateCallback updateCallback_;

  std::condition_variable timerWake_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool stopping_ = false;
  std::thread timer_;  // declared last: started once the state above exists
};

}  // namespace corvane
