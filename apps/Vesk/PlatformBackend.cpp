#include "apps/Vesk/PlatformBackend.hpp"

#include "apps/Vesk/HeadlessBackend.hpp"
#include "apps/Vesk/VeskLog.hpp"

namespace vesk {

AppEnvironment PlatformBackend::environment(const VeskPaths& paths, AppEnvironment::StoreOpener openStore,
                                            AppEnvironment::TranscriberLoader loadTranscriber) {
  return AppEnvironment{
      loop(),   preferences(), secrets(), workspace(), pasteboard(),         keyboard(),
      alerts(), statusBar(),   audio(),   paths,       std::move(openStore), std::move(loadTranscriber)};
}

std::unique_ptr<PlatformBackend> BackendFactory::make(const BackendOptions& options, bool displayPresent) const {
  if (displayPresent && desktop_) return desktop_(options);
  auto backend = headless(options);
  if (!displayPresent) veskLog("no desktop session: running headless.");
  if (!desktop_) veskLog("desktop backend not built yet: no microphone, key tap or clipboard of this machine is used.");
  return backend;
}

std::unique_ptr<HeadlessBackend> BackendFactory::headless(const BackendOptions& options) {
  return std::make_unique<HeadlessBackend>(options);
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
      loop_(clockOf(options)) {}

}  // namespace vesk
