#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace platform::net {

// Thrown when work stops because its task was cancelled.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

// A cancellation flag shared between the code that runs a task and whoever may
// cancel it from another thread. Copies share one state. Blocking operations
// (transfers, waits) observe the token of the current thread (`CancellationScope`),
// which stands in for the cancellation of an asynchronous task.
class CancellationToken {
 public:
  CancellationToken();

  // Sets the flag once and runs the registered handlers on the calling thread.
  void cancel() const;
  bool isCancelled() const;

  // A handler that runs once when the token is cancelled (at once, on this thread,
  // when it already is). It is unregistered when the returned object goes away.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class CancellationToken;
    struct State;
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> handler) const;

  // A token that is cancelled with this one and can also be cancelled on its own.
  CancellationToken child() const;

  // Waits for `duration`; throws CancellationError as soon as the token is cancelled.
  void sleepFor(std::chrono::nanoseconds duration) const;

  // The token of the calling thread: the innermost scope's, or outside any scope the
  // process's token (a fresh, never-cancelled one until a program sets one).
  static CancellationToken current();
  // Makes `token` what threads outside any scope observe, so that cancelling it stops
  // every transfer the process runs without a token of its own (a program that quits).
  // Nothing puts back a fresh token each time.
  static void setProcessToken(std::optional<CancellationToken> token);

 private:
  friend class Registration;
  std::shared_ptr<Registration::State> state_;
};

// Makes `token` the current token of this thread while the scope lives.
class CancellationScope {
 public:
  explicit CancellationScope(CancellationToken token);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;
};

// Throws CancellationError when the current token is cancelled.
void checkCancellation();

}  // namespace platform::net
