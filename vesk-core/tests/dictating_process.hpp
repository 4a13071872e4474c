#pragma once
// Dictations stored by a process of their own, one by one, and the story it tells of them, for
// tests of what other programs do to the store's files meanwhile: a child forked from the test
// (fork before the test opens the store) stores "{tag} {n} about zebras" into the store at its
// path until told to stop or killed, and appends to an events file a line for each step:
// "begin {n}" before it hands dictation n to the store, "ok {n}" once it is stored
// (acknowledged), "notice {text}" for each thing the store says it did about its file, "failed
// {n} {message}" for one that was not stored, and "closed" at its end. The test appends lines of its own there too
// (note_event), so that the file holds one order of what happened.
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vesk-core/src/ffi/VeskStore.hpp"

namespace vesk_core::testing {

struct DictatingPlan {
  std::filesystem::path path;    // the store
  std::filesystem::path events;  // appended to
  std::filesystem::path stop;    // it stops once this exists
  std::string tag;
  int reopen_every = 0;  // opens the store again after 1 to this many dictations; 0: never
  std::chrono::microseconds pause{0};
  uint32_t seed = 0;
};

// Appends `line` to the events whole (one write of a few bytes: lines never mix).
inline void note_event(const std::filesystem::path& events, const std::string& line) {
  const int fd = ::open(events.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::string whole = line + "\n";
  if (fd >= 0 && ::write(fd, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) ::_exit(5);
  if (fd >= 0) ::close(fd);
}

inline std::string dictated_text(const std::string& tag, int number) {
  return tag + " " + std::to_string(number) + " about zebras";
}

inline pid_t start_dictating(const DictatingPlan& plan) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::mt19937 random(plan.seed);
  int number = 0;
  while (!std::filesystem::exists(plan.stop)) {
    auto store = ffi::VeskStore::open(plan.path.string());
    if (!store) {
      note_event(plan.events, "failed 0 open: " + store.error().message);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int left = plan.reopen_every > 0 ? std::uniform_int_distribution<int>(1, plan.reopen_every)(random) : INT_MAX;
    for (; left > 0 && !std::filesystem::exists(plan.stop); --left) {
      ++number;
      note_event(plan.events, "begin " + std::to_string(number));
      auto recorded = (*store)->record_dictation(dictated_text(plan.tag, number), {}, {}, "2026-03-01T10:00:00.000Z",
                                                 "2026-03-01T10:00:01.000Z", 1000);
      note_event(plan.events, recorded ? "ok " + std::to_string(number)
                                       : "failed " + std::to_string(number) + " " + recorded.error().message);
      if (auto notices = (*store)->take_file_notices()) {
        for (const auto& notice : *notices) note_event(plan.events, "notice " + notice);
      }
      if (plan.pause.count() > 0) std::this_thread::sleep_for(plan.pause);
    }
  }
  note_event(plan.events, "closed");
  ::_exit(0);
}

// Waits for the child `pid` to end: its exit status, or 128 and the signal that ended it.
inline int exit_status_of(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct StoreEvent {
  std::string kind;  // "ok", "notice", "failed", "closed", or the test's own first word
  int number = 0;    // of "begin" and "ok"
  std::string text;  // the rest of the line
};

inline std::vector<StoreEvent> read_events(const std::filesystem::path& events) {
  std::vector<StoreEvent> read;
  std::ifstream file(events);
  for (std::string line; std::getline(file, line);) {
    StoreEvent event;
    const auto space = line.find(' ');
    event.kind = line.substr(0, space);
    event.text = space == std::string::npos ? "" : line.substr(space + 1);
    if (event.kind == "ok" || event.kind == "begin") event.number = std::stoi(event.text);
    read.push_back(std::move(event));
  }
  return read;
}

}  // namespace vesk_core::testing
