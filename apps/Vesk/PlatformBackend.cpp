#include "apps/Vesk/PlatformBackend.hpp"

#include "apps/Vesk/HeadlessBackend.hpp"
#include "apps/Vesk/VeskLog.hpp"

namespace vesk {

AppEnvironment PlatformBackend::environment(const VeskPaths& paths, AppEnvironment::StoreOpener openStore,
                                            AppEnvironment::TranscriberLoader loadTranscriber) {
  return AppEnvironment{loop(),
                        preferences(),
                        secrets(),
                        workspace(),
                        pasteboard(),
                        keyboard(),
                        alerts(),
                        statusBar(),
                        windows(),
                        audio(),
                        paths,
                        std::move(openStore),
                        std::move(loadTranscriber),
                        {}};
}

std::unique_ptr<PlatformBackend> BackendFactory::make(const BackendOptions& options, bool displayPresent) const {
  if (displayPresent && desktop_) {
    // A desktop backend that cannot run here says why and leaves it to the headless one.
    if (auto backend = desktop_(options)) return backend;
  }
  if (!displayPresent) veskLog("no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set).");
  if (!desktop_) veskLog("this build has no desktop backend.");
  veskLog(
      "running headless: no key tap, microphone or clipboard of this machine is in use, so nothing can be dictated.");
  auto backend = headless(options);
  backend->refuseMachineAccess();
  return backend;
}

std::unique_ptr<HeadlessBackend> BackendFactory::headless(const BackendOptions& options) {
  return std::make_unique<HeadlessBackend>(options);
}

void HeadlessBackend::refuseMachineAccess() {
  keyboard_.desktopSession = false;
  keyboard_.trusted = false;
  keyboard_.tapCreationAllowed = false;
  keyboard_.monitorAllowed = false;
  // Not a sound server that is down but none at all: no microphone can be granted here.
  audio_.permission = platform::audio::capture::MicrophonePermission::restricted;
}

namespace {
platform::system::Clock& clockOf(const BackendOptions& options) {
  return options.clock != nullptr ? *options.clock : platform::system::SystemClock::shared();
}
}  // namespace

HeadlessBackend::HeadlessBackend(const BackendOptions& options)
    : preferences_(options.applicationId, options.preferencesDirectory),
      secrets_(options.makeSecrets ? options.makeSecrets() : std::make_unique<platform::system::InMemorySecretStore>()),
      keyboard_(clockOf(options)),
      loop_(clockOf(options)) {
  // The window in front pastes at once: tests of a slow window or of none unset it.
  keyboard_.pasteTarget = &pasteboard_;
}

}  // namespace vesk
