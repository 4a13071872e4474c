#pragma once
#include <memory>
#include <utility>

namespace platform::system {

// Lets callbacks into an object that may be gone by the time they run (a timer, a
// worker's continuation, a key tap) find out, instead of each class keeping a
// shared pointer to itself by hand. The owner holds one guard as a member;
// `guard(action)` wraps an action so that it does nothing once the guard has been
// destroyed. Checking and destroying happen on one thread (the main loop's), which
// is where such callbacks run.
class LifetimeGuard {
 public:
  LifetimeGuard() = default;
  LifetimeGuard(const LifetimeGuard&) = delete;
  LifetimeGuard& operator=(const LifetimeGuard&) = delete;

  // `action` (any arguments), run only while this guard lives; returns nothing.
  template <class Action>
  auto guard(Action action) const {
    return [alive = std::weak_ptr<const char>(alive_), action = std::move(action)](auto&&... arguments) mutable {
      if (!alive.expired()) action(std::forward<decltype(arguments)>(arguments)...);
    };
  }

 private:
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

}  // namespace platform::system
