#include "vesk-core/src/db/ContentWatch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vesk_core::db {

std::optional<ContentWatch> ContentWatch::on(const std::string& file, const std::string& record_path) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const int file_watch = ::inotify_add_watch(fd, file.c_str(), IN_MODIFY);
  if (file_watch < 0 || ::inotify_add_watch(fd, record_path.c_str(), IN_MODIFY) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  return ContentWatch(fd, file_watch);
}

ContentWatch::ContentWatch(ContentWatch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_watch_(other.file_watch_) {}

ContentWatch& ContentWatch::operator=(ContentWatch&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    file_watch_ = other.file_watch_;
  }
  return *this;
}

ContentWatch::~ContentWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ContentWatch::written_by_another_program() {
  // The kernel merges an event with the one before it when they are alike: a few at most
  // wait, in the order they happened.
  alignas(inotify_event) char events[4096];
  bool unfollowed = false;  // a write to the file that no write to the record followed
  for (;;) {
    const ssize_t got = ::read(fd_, events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return unfollowed || (got < 0 && errno != EAGAIN);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_Q_OVERFLOW) != 0) return true;
      if ((event->mask & IN_MODIFY) != 0) unfollowed = event->wd == file_watch_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace vesk_core::db
