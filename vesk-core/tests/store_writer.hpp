#pragma once
// Vesk writing its store, as a process of its own, for tests of another process reading it
// meanwhile: a child forked from the test (tests/support/ForkedProcess.hpp, so fork before
// the test opens the store) that answers "open", "record N" (N dictations about zebras,
// then chunked and embedded with the fake model, unless `indexes` is false), "checkpoint"
// (its write-ahead log moved into the file), "rest" (asks, as the app's timer does, for the
// checkpoint once Vesk stopped writing until, up to 10 s, Vesk has moved its log into the file:
// the log beside the file is empty), "notices"
// (what the store says it did about its file, joined by " | ") and "close" with "ok" or what
// failed.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/ForkedProcess.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace vesk_core::testing {

// How the open of a second writer of a store begins, refused while the first has it open.
inline constexpr std::string_view kAnotherWriter = "database error: database is locked by another writer: ";

inline std::string record_dictation(ffi::VeskStore& store, const std::string& text) {
  auto recorded = store.record_dictation(text, {}, {}, "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:01.000Z", 1000);
  return recorded ? "ok" : recorded.error().message;
}

inline vesk::testing::ForkedProcess store_writer(const std::filesystem::path& path, bool indexes = true) {
  auto log = std::make_shared<FakeModelLog>();
  auto writer = vesk::testing::ForkedProcess::start([path, log, indexes, store = std::shared_ptr<ffi::VeskStore>(),
                                                     written = 0](const std::string& request) mutable -> std::string {
    if (request == "open") {
      auto opened = ffi::VeskStore::open(path.string(), fake_factory(log));
      if (!opened) return opened.error().message;
      store = *opened;
      return "ok";
    }
    if (request == "close") {
      store.reset();
      return "ok";
    }
    if (request == "checkpoint") {
      RawDb raw(path);
      return raw.exec("PRAGMA wal_checkpoint(TRUNCATE)") ? "ok" : raw.error();
    }
    if (request == "rest") {
      // Beside the file as SQLite names it: a link at the path resolved.
      const auto log = std::filesystem::weakly_canonical(path).string() + "-wal";
      for (int wait = 0; wait < 1000; ++wait) {
        if (store) (void)store->checkpoint_when_idle();
        std::error_code error;
        if (std::filesystem::file_size(log, error) == 0 || error) return "ok";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return "the log beside the store was not emptied";
    }
    if (store && request == "notices") {
      auto notices = store->take_file_notices();
      if (!notices) return notices.error().message;
      std::string joined;
      for (const auto& notice : *notices) joined += (joined.empty() ? "" : " | ") + notice;
      return joined;
    }
    if (!store || !request.starts_with("record ")) return "not understood: " + request;
    for (int i = std::stoi(request.substr(std::string("record ").size())); i > 0; --i) {
      if (auto done = record_dictation(*store, "dictation " + std::to_string(++written) + " about zebras");
          done != "ok")
        return done;
    }
    if (!indexes) return "ok";
    auto indexed = store->index_pending((path.parent_path() / "models").string());
    return indexed ? "ok" : indexed.error().message;
  });
  if (!writer) throw std::runtime_error(writer.error());
  return std::move(*writer);
}

// A store of `sessions` dictations ("restored 0", "restored 1", ...; `stem` in place of
// "restored ") copied into `to` as VACUUM INTO writes it: every page laid out anew.
inline void write_vacuumed_store(const std::filesystem::path& to, int sessions, const std::string& stem = "restored ") {
  const auto made = to.parent_path() / "made.sqlite";
  {
    auto store = ffi::VeskStore::open(made.string());
    if (!store) throw std::runtime_error(store.error().message);
    std::vector<ffi::DictationInput> restored;
    for (int i = 0; i < sessions; ++i)
      restored.push_back(
          {stem + std::to_string(i), {}, {}, "2025-06-01T10:00:00.000Z", "2025-06-01T10:00:01.000Z", 1000});
    if (auto recorded = (*store)->record_dictations(restored); !recorded)
      throw std::runtime_error(recorded.error().message);
  }
  if (RawDb made_db(made); !made_db.exec("VACUUM INTO '" + to.string() + "'"))
    throw std::runtime_error(made_db.error());
  for (const char* companion : {"", "-wal", "-shm"}) std::filesystem::remove(made.string() + companion);
}

}  // namespace vesk_core::testing
