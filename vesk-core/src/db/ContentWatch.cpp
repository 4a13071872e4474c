#include "vesk-core/src/db/ContentWatch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vesk_core::db {

std::optional<ContentWatch> ContentWatch::on(const std::string& path) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::inotify_add_watch(fd, path.c_str(), IN_MODIFY) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  return ContentWatch(fd);
}

ContentWatch::ContentWatch(ContentWatch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ContentWatch& ContentWatch::operator=(ContentWatch&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ContentWatch::~ContentWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ContentWatch::written() {
  // Only IN_MODIFY is watched, and the kernel merges repeated events: a few at most wait.
  alignas(inotify_event) char events[4096];
  bool written = false;
  for (;;) {
    const ssize_t got = ::read(fd_, events, sizeof events);
    if (got <= 0) return written || (got < 0 && errno != EAGAIN && errno != EINTR);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & (IN_MODIFY | IN_Q_OVERFLOW)) != 0) written = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace vesk_core::db
