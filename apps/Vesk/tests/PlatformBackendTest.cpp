/*
 * Checks which backend BackendFactory::make hands back for a display flag and a desktop maker, and
 * which lines it logs on the way. FakeDesktop forwards to a headless bundle, so the desktop choice
 * can be tested on a machine that has no display. A second test takes the headless bundle straight
 * from the factory and follows a quit request and a stored preference through it.
 */
#include <gtest/gtest.h>

#include "apps/Vesk/HeadlessBackend.hpp"
#include "apps/Vesk/PlatformBackend.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace {

// A desktop backend stand-in: the headless bundle under another name.
class FakeDesktop final : public vesk::PlatformBackend {
 public:
  explicit FakeDesktop(const vesk::BackendOptions& options) : inner_(options) {}
  std::string name() const override { return "desktop"; }
  platform::system::MainLoop& loop() override { return inner_.loop(); }
  platform::system::Preferences& preferences() override { return inner_.preferences(); }
  platform::system::SecretStore& secrets() override { return inner_.secrets(); }
  platform::app::Workspace& workspace() override { return inner_.workspace(); }
  platform::app::Pasteboard& pasteboard() override { return inner_.pasteboard(); }
  platform::app::KeyboardEvents& keyboard() override { return inner_.keyboard(); }
  platform::app::AlertPresenter& alerts() override { return inner_.alerts(); }
  platform::app::StatusBar& statusBar() override { return inner_.statusBar(); }
  platform::app::WindowHost& windows() override { return inner_.windows(); }
  platform::audio::capture::AudioSystem& audio() override { return inner_.audio(); }
  void setTerminationHandler(std::function<void()> handler) override {
    inner_.setTerminationHandler(std::move(handler));
  }

 private:
  // Held by value and built from the options the factory passed to the maker, so the bundle lives
  // exactly as long as the wrapper that forwards to it.
  vesk::HeadlessBackend inner_;
};

}  // namespace

TEST(BackendFactory, ChoosesTheDesktopBackendOnlyWithADisplayAndOneBuilt) {
  vesk::testing::TempDir dir;
  const vesk::BackendOptions options{
      .applicationId = "com.vesk.app", .preferencesDirectory = dir.path(), .clock = nullptr, .makeSecrets = {}};
  const vesk::BackendFactory withoutDesktop;
  const vesk::BackendFactory withDesktop(
      [](const vesk::BackendOptions& options) { return std::make_unique<FakeDesktop>(options); });
  // The factory is held by reference, so all three factories are declared before the table and
  // outlive it. `lines` is the whole expected log in order, not a selection from it.
  struct Case {
    const vesk::BackendFactory& factory;
    bool display;
    std::string chosen;
    std::vector<std::string> lines;
  };
  // A maker that exists but gives null: the factory must fall back to headless instead of
  // returning the null.
  const vesk::BackendFactory failingDesktop(
      [](const vesk::BackendOptions&) -> std::unique_ptr<vesk::PlatformBackend> { return nullptr; });
  const std::string noSession = "no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set).";
  const std::string notBuilt = "this build has no desktop backend.";
  const std::string headless =
      "running headless: no key tap, microphone or clipboard of this machine is in use, so nothing can be dictated.";
  // Each missing condition adds its own reason, session before build, and the headless line closes
  // the list. With neither a display nor a maker that gives three lines; a maker that gave null
  // adds no reason, so only the closing line is left.
  const std::vector<Case> cases{
      {withDesktop, true, "desktop", {}},
      {withDesktop, false, "headless", {noSession, headless}},
      {withoutDesktop, true, "headless", {notBuilt, headless}},
      {withoutDesktop, false, "headless", {noSession, notBuilt, headless}},
      {failingDesktop, true, "headless", {headless}},
  };
  for (const auto& c : cases) {
    // Captured anew for each case, so that the exact comparison below sees only the lines of this
    // call to make.
    vesk::testing::LogCapture log{vesk::veskLogCategory};
    auto backend = c.factory.make(options, c.display);
    EXPECT_EQ(backend->name(), c.chosen) << c.display;
    EXPECT_EQ(log.lines(), c.lines) << c.display;
    // The fake's keyboard comes from a HeadlessBackend constructed directly, and it is expected to
    // report a session. The one the factory falls back to must report none.
    EXPECT_EQ(backend->keyboard().hasDesktopSession(), c.chosen != "headless") << c.display;
    if (c.chosen != "headless") continue;
    // Nothing of the machine is there, and start-up must not claim otherwise.
    EXPECT_FALSE(backend->keyboard().isAccessibilityTrusted(false));
    EXPECT_EQ(backend->keyboard().createFlagsChangedTap([](const platform::app::KeyEvent&) {}), nullptr);
    EXPECT_EQ(backend->audio().microphonePermission(), platform::audio::capture::MicrophonePermission::restricted);
  }
}

TEST(BackendFactory, TheHeadlessBundleRoutesQuitAndKeepsItsPreferencesDomain) {
  vesk::testing::TempDir dir;
  auto backend = vesk::BackendFactory::headless(
      {.applicationId = "com.example.test", .preferencesDirectory = dir.path(), .clock = nullptr, .makeSecrets = {}});
  backend->preferences().set("pttKeycode", 61);
  // The file is named after the application id and must exist right after the first set, with no
  // flush or loop run in between.
  EXPECT_TRUE(std::filesystem::exists(dir / "com.example.test.json"));
  int quits = 0;
  backend->setTerminationHandler([&] { ++quits; });
  backend->workspace().terminate();
  // The loop is not run after terminate, so the handler must have been called before terminate
  // returned, and once only.
  EXPECT_EQ(quits, 1);
}
