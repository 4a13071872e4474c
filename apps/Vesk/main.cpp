// The Vesk program: the application delegate on the main loop of the platform
// backend chosen for this session: the desktop backend on an X11 display (a tray
// application that dictates into the focused window), the headless one otherwise,
// which starts, opens its store and logs its start-up but can dictate nothing.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "apps/Vesk/PlatformBackend.hpp"
#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/dictation/ParakeetTranscriber.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/app/Desktop.hpp"
#include "platform/app/desktop/SecretServiceStore.hpp"
#include "platform/system/Directories.hpp"
#include "platform/system/MainLoop.hpp"

namespace {

constexpr const char* applicationId = "com.vesk.app";
int quitPipe[2] = {-1, -1};

std::unique_ptr<platform::system::SecretStore> makeSecretStore() {
  if (platform::app::hasDesktop()) return std::make_unique<platform::app::desktop::SecretServiceStore>(applicationId);
  vesk::veskLog("no desktop session: secrets (the clean-up API key) are kept in memory for this run only.");
  return std::make_unique<platform::system::InMemorySecretStore>();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  const vesk::BackendFactory backends(vesk::DesktopBackend::make);
  auto backend = backends.make({.applicationId = applicationId,
                                .preferencesDirectory = platform::system::preferencesDirectory(),
                                .clock = nullptr,
                                .makeSecrets = makeSecretStore},
                               platform::app::hasDesktop());
  auto& loop = backend->loop();
  vesk::AppDelegate delegate(backend->environment(
                                 vesk::VeskPaths::standard(),
                                 [](const std::filesystem::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
                                   return vesk::VeskStore::open(path.string());
                                 },
                                 [](const corvane::ProgressHandler& onProgress) -> std::shared_ptr<vesk::Transcriber> {
                                   return vesk::ParakeetTranscriber::load(onProgress);
                                 }),
                             vesk::AppComponents::standard(loop));

  bool terminated = false;
  auto quit = [&] {
    if (terminated) return;
    terminated = true;
    delegate.applicationWillTerminate();
    loop.stop();
  };
  backend->setTerminationHandler(quit);

  // SIGINT and SIGTERM only write a byte into a pipe; a thread of their own reads it
  // and quits on the main loop, like the Quit menu item. End of file ends that thread.
  if (pipe(quitPipe) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = [](int) {
    char byte = 1;
    [[maybe_unused]] auto written = write(quitPipe[1], &byte, 1);
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::thread signalWatcher([&] {
    char byte = 0;
    while (read(quitPipe[0], &byte, 1) == 1) loop.runOnMain(quit);
  });

  loop.runOnMain([&] { delegate.applicationDidFinishLaunching(); });
  loop.run();

  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  close(quitPipe[1]);
  signalWatcher.join();
  close(quitPipe[0]);
  return 0;
}
