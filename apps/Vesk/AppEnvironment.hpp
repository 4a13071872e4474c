#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/Transcriber.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "apps/common/VeskPaths.hpp"

namespace platform::app {
class AlertPresenter;
class KeyboardEvents;
class Pasteboard;
class StatusBar;
class Workspace;
class WindowHost;
}  // namespace platform::app
namespace platform::audio::capture {
class AudioSystem;
}
namespace platform::system {
class MainLoop;
class Preferences;
class SecretStore;
}  // namespace platform::system

namespace vesk {

// Everything the application reaches outside itself, handed in at creation so the
// same objects run on the desktop and headless in tests.
struct AppEnvironment {
  platform::system::MainLoop& loop;
  platform::system::Preferences& preferences;
  platform::system::SecretStore& secrets;
  platform::app::Workspace& workspace;
  platform::app::Pasteboard& pasteboard;
  platform::app::KeyboardEvents& keyboard;
  platform::app::AlertPresenter& alerts;
  platform::app::StatusBar& statusBar;
  // Shows the application's windows and panels.
  platform::app::WindowHost& windows;
  platform::audio::capture::AudioSystem& audio;
  // Where the store, the embedding models, recordings and logs live.
  VeskPaths paths;
  // Opens (creating and migrating) the knowledge store at a path (VeskStore::open
  // in the application); throws the store's error. Called on the main thread at start,
  // and on the dictation history's own thread while the store fails.
  using StoreOpener = std::function<std::shared_ptr<VeskStoreProtocol>(const std::filesystem::path&)>;
  StoreOpener openStore;
  // Downloads if needed and loads the recognizer; blocking, throws on failure.
  // Reports the download's progress to `onProgress` from the loading thread, and
  // stops with a cancellation error once the calling thread's cancellation token
  // (platform/net) is cancelled.
  using TranscriberLoader = std::function<std::shared_ptr<Transcriber>(const corvane::ProgressHandler& onProgress)>;
  TranscriberLoader loadTranscriber;
  // Opens an existing store read-only (VeskStore::openReadOnly in the application):
  // the history of a store whose folder cannot be written is shown from it. None:
  // such a history is not shown.
  StoreOpener openStoreReadOnly;
  // The log's file copy (the user's vesk.log; borrowed, it outlives the application):
  // the status line says when it is not being kept, and a dictation no file of kept
  // dictations can take is copied into it.
  VeskFileLog* fileLog = &VeskFileLog::shared();
};

}  // namespace vesk
