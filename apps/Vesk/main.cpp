// The Vesk program: the application delegate on the main loop of the platform
// backend chosen for this session: the desktop backend on an X11 display (a tray
// application that dictates into the focused window), the headless one otherwise,
// which starts, opens its store and logs its start-up but can dictate nothing.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "apps/Vesk/PlatformBackend.hpp"
#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/dictation/ParakeetTranscriber.hpp"
#include "apps/Vesk/shared/StoreWorker.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/app/Desktop.hpp"
#include "platform/app/desktop/SecretServiceStore.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/system/Directories.hpp"
#include "platform/system/ExitDeadline.hpp"
#include "platform/system/LockFile.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/QuitSignals.hpp"
#include "platform/system/SingleInstance.hpp"

namespace {

using namespace std::chrono_literals;
using platform::system::SingleInstance;

constexpr const char* applicationId = "com.vesk.app";
// What a second start sends the running copy.
constexpr const char* showMessage = "show";

std::unique_ptr<platform::system::SecretStore> makeSecretStore() {
  if (platform::app::hasDesktop()) return std::make_unique<platform::app::desktop::SecretServiceStore>(applicationId);
  vesk::veskLog("no desktop session: secrets (the clean-up API key) are kept in memory for this run only.");
  return std::make_unique<platform::system::InMemorySecretStore>();
}

// One copy per user and data folder: two copies would watch the same key and paste
// every dictation twice. Copies with other homes (as tests run them) keep apart.
std::string instanceName(const vesk::VeskPaths& paths) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char byte : paths.applicationDirectory.lexically_normal().string()) {
    hash = (hash ^ byte) * 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("vesk-") + text;
}

std::string holderText(const SingleInstance& instance) {
  auto pid = instance.holder();
  return pid ? " (process " + std::to_string(*pid) + ")" : "";
}

// The lock of the data folder, beside the store: one copy stores into a folder, whatever
// its runtime folder (another session of the same user, another machine sharing the home).
constexpr const char* dataFolderLockName = "vesk.lock";

std::string folderHolderText(const platform::system::LockFile& lock) {
  const auto holder = lock.holder();
  if (!holder) return "another copy";
  std::string text = "the copy running as process " + std::to_string(holder->pid);
  if (!holder->host.empty()) text += " on " + holder->host;
  return text;
}

// A start that ends before Vesk runs says why in the log, and, where there is a display, in
// a dialog: started from a desktop's menu, the log is nowhere the user looks.
void refuseToStart(const std::string& why) {
  vesk::veskLog(why);
  if (platform::app::hasDesktop()) vesk::DesktopBackend::alertAlone({"Vesk is not starting.", why, {}});
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const auto paths = vesk::VeskPaths::standard();

  SingleInstance instance(SingleInstance::runtimeDirectory("vesk"), instanceName(paths));
  if (instance.role() == SingleInstance::Role::another) {
    if (instance.tell(showMessage, 3s)) {
      vesk::veskLog("Vesk is already running" + holderText(instance) + ": asked it to show its window.");
    } else {
      refuseToStart("Vesk is already running" + holderText(instance) + " but did not answer; not starting again.");
    }
    return 0;
  }
  if (instance.role() == SingleInstance::Role::unguarded) {
    vesk::veskLog("WARNING: " + instance.problem() + " — a second start of Vesk would not be noticed.");
  }
  // A copy in another session has another runtime folder; two copies would each store
  // the kept dictations and every dictation said.
  std::error_code noFolder;
  std::filesystem::create_directories(paths.applicationDirectory, noFolder);
  const platform::system::LockFile dataFolder(paths.applicationDirectory / dataFolderLockName);
  if (dataFolder.state() == platform::system::LockFile::State::heldByAnother) {
    refuseToStart("Vesk is already running on " + paths.applicationDirectory.string() + ": " +
                  folderHolderText(dataFolder) + " (another session, or another machine sharing this home) holds " +
                  dataFolder.path().string() +
                  ". Not starting a second copy, which would store the same dictations again; quit that copy "
                  "first.");
    return 1;
  }
  if (dataFolder.state() == platform::system::LockFile::State::cannotBeLocked) {
    vesk::veskLog("WARNING: " + dataFolder.problem() +
                  " — a copy of Vesk in another session or on another machine sharing this folder would not be "
                  "noticed.");
  }

  // Every transfer that runs without a token of its own stops when the program quits.
  platform::net::CancellationToken quitting;
  platform::net::CancellationToken::setProcessToken(quitting);

  const vesk::BackendFactory backends(vesk::DesktopBackend::make);
  auto backend = backends.make({.applicationId = applicationId,
                                .preferencesDirectory = platform::system::preferencesDirectory(),
                                .clock = nullptr,
                                .makeSecrets = makeSecretStore},
                               platform::app::hasDesktop());
  auto& loop = backend->loop();
  auto environment = backend->environment(
      paths,
      [](const std::filesystem::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
        return vesk::VeskStore::open(path.string());
      },
      [](const corvane::ProgressHandler& onProgress) -> std::shared_ptr<vesk::Transcriber> {
        return vesk::ParakeetTranscriber::load(onProgress);
      });
  environment.openStoreReadOnly = [](const std::filesystem::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
    return vesk::VeskStore::openReadOnly(path.string());
  };
  auto delegate = std::make_unique<vesk::AppDelegate>(std::move(environment), vesk::AppComponents::standard(loop));

  bool terminated = false;
  auto quit = [&] {
    if (terminated) return;
    terminated = true;
    // From here on nothing waits for the store longer than the history's quit does.
    vesk::StoreWorker::quitting();
    delegate->applicationWillTerminate();
    quitting.cancel();
    backend->whenClipboardCanBeHandedOver([&] { loop.stop(); });
  };
  backend->setTerminationHandler(quit);
  // SIGINT and SIGTERM quit like the Quit item; a second one ends the process outright.
  std::optional<platform::system::QuitSignals> signals(std::in_place, [&] { loop.runOnMain(quit); });
  instance.listen([&](const std::string& message) {
    if (message != showMessage) return;
    loop.runOnMain([&] {
      vesk::veskLog("another start of Vesk asked for its window.");
      delegate->showMainWindow();
    });
  });

  loop.runOnMain([&] { delegate->applicationDidFinishLaunching(); });
  loop.run();

  {
    // Once the loop has ended nothing may hold the process for long: work that no
    // token reaches (the store's embedding download) is left behind after a second.
    platform::system::ExitDeadline deadline(
        1s, [] { vesk::veskLog("leaving background work unfinished: it could not be stopped within a second."); });
    signals.reset();
    instance.stopListening();
    delegate.reset();
    loop.stopWorkers();
  }
  // The desktop's end hands what Vesk holds on the clipboard to the clipboard manager,
  // which may take a while on a loaded machine or a remote display: Qt waits 5 s at
  // most for the manager. Cut short, the clipboard would be lost.
  platform::system::ExitDeadline deadline(7s, [] {
    vesk::veskLog(
        "leaving the desktop unfinished: it did not close within 7 s, so the clipboard manager may not have taken "
        "the clipboard.");
  });
  backend.reset();
  // A call into the store left behind at quit (another program's lock, a disk that does not
  // answer) may still return into the store's library: the process ends without the
  // destructors it could run into. What it was given is kept for the next start.
  if (vesk::StoreWorker::leftBehind() > 0) {
    std::fflush(nullptr);  // standard output into a file or a pipe is buffered
    ::_exit(0);
  }
  return 0;
}
