/*
 * Checks the recording indicator in two layers: the arithmetic that turns a microphone level into
 * bar heights, and the controller that shows, moves, fades and hides the panel. The model tests
 * pass in their own draw function, which makes the random part of a bar's height exact. The
 * controller tests run on headless windows and a manual clock, so polling and fading progress only
 * when a test advances the loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "apps/Vesk/dictation/IndicatorWindow.hpp"
#include "platform/app/headless/HeadlessPlatform.hpp"
#include "platform/system/MainLoop.hpp"

using namespace std::chrono_literals;
using vesk::IndicatorController;
using vesk::IndicatorModel;
using vesk::IndicatorState;

TEST(IndicatorModel, BarArithmetic) {
  // For the levels tested below, a bar's height is (amplitude * draw + 3) * weight + 3, where the
  // draw lies between a floor and 1.
  EXPECT_NEAR(IndicatorModel::weight(0), 0.28, 1e-12);
  EXPECT_NEAR(IndicatorModel::weight(6), IndicatorModel::weight(7), 1e-12);
  EXPECT_NEAR(IndicatorModel::weight(6), 0.98, 1e-3);
  EXPECT_NEAR(IndicatorModel::idleBars()[0], 4.4, 1e-9);
  EXPECT_NEAR(IndicatorModel::pulsingHeight(0), 8.36, 1e-9);

  IndicatorModel model;
  auto top = [](double) { return 1.0; };
  // Silence, negative and NaN levels give the fixed shape whatever the draw.
  for (float level : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    // The draw gets the lowest value it may return as its argument. At amplitude 0 the draw drops
    // out, so bar 0 stands at 3 * 0.28 + 3 = 3.84.
    model.applyLevel(level, [](double floor) { return floor; });
    for (std::size_t i = 0; i < IndicatorModel::barCount; ++i) {
      EXPECT_NEAR(model.bars[i], 3 * IndicatorModel::weight(i) + 3, 1e-9);
    }
  }
  // Levels of 1/4.5 and above give the full amplitude of 26.
  model.applyLevel(0.5f, top);
  // With a draw of 1 the bar reaches (26 + 3) * 0.98 + 3, about 31.4.
  EXPECT_NEAR(model.bars[6], 29 * IndicatorModel::weight(6) + 3, 1e-9);
  EXPECT_NEAR(model.bars[6], 31.4, 0.05);
  double floorSeen = 0;
  // This is the lowest level with full amplitude. Returning the floor gives the shortest bar at
  // that level: (26 * 0.35 + 3) * 0.98 + 3, about 14.9.
  model.applyLevel(1.0f / 4.5f, [&](double floor) {
    floorSeen = floor;
    return floor;
  });
  EXPECT_EQ(floorSeen, 0.35);
  EXPECT_NEAR(model.bars[6], (26 * 0.35 + 3) * IndicatorModel::weight(6) + 3, 1e-3);
  // Reduced motion raises the floor from 0.35 to 0.75, which narrows the span in which the bars
  // can jump.
  model.reduceMotion = true;
  model.applyLevel(0.3f, [&](double floor) { return floorSeen = floor; });
  EXPECT_EQ(floorSeen, 0.75);
  // The system draw stays in range.
  model.reduceMotion = false;
  for (int n = 0; n < 50; ++n) {
    model.applyLevel(1.0f);
    EXPECT_GE(model.bars[6], (26 * 0.35 + 3) * IndicatorModel::weight(6) + 3 - 1e-9);
    EXPECT_LE(model.bars[6], 29 * IndicatorModel::weight(6) + 3 + 1e-9);
  }
}

namespace {

// The clock and loop are declared before the indicator because members are built in order and the
// indicator takes the loop by reference; it is also destroyed first.
class IndicatorTest : public ::testing::Test {
 protected:
  platform::system::ManualClock clock;
  platform::system::MainLoop loop{clock};
  platform::app::HeadlessWorkspace workspace;
  platform::app::HeadlessWindowHost windows;
  IndicatorController indicator{loop, workspace, windows};
};

}  // namespace

TEST_F(IndicatorTest, ShowsOnTheScreenUnderThePointerAndPollsWhileListening) {
  workspace.screenList = {platform::app::Screen{{{0, 0}, {1512, 982}}},
                          platform::app::Screen{{{1512, -200}, {1920, 1080}}}};
  // The pointer is on the second screen, which spans x 1512 to 3432 and y -200 to 880. The panel
  // is centred there: 1512 + 960 - 110 = 2362, and 120 above the lower bound at -80.
  workspace.mouse = {2000, 100};
  int polls = 0;
  indicator.show(IndicatorState::listening, [&] {
    ++polls;
    return 1.0f;
  });
  const auto* panel = indicator.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->visible);
  EXPECT_EQ(panel->frame, (platform::app::Rect{{1512 + 960 - 110, -200 + 120}, {220, 48}}));
  EXPECT_FALSE(panel->isKey);
  EXPECT_TRUE(panel->ignoresMouseEvents);
  // On the desktop as the indicator's view of the controller's model.
  EXPECT_EQ(windows.windows(), std::vector<const platform::app::Window*>{panel});
  EXPECT_EQ(panel->contentName, "VeskIndicator");
  EXPECT_EQ(std::any_cast<const vesk::IndicatorModel*>(panel->viewModel), &indicator.model());
  loop.advance(1s);
  EXPECT_NEAR(polls, 30, 1);
  // A full level: the bars leave their idle shape for the random span of full amplitude.
  EXPECT_GE(indicator.model().bars[6], (26 * 0.35 + 3) * IndicatorModel::weight(6) + 3 - 1e-9);
  EXPECT_LE(indicator.model().bars[6], 29 * IndicatorModel::weight(6) + 3 + 1e-9);

  indicator.transition(IndicatorState::transcribing);
  EXPECT_FALSE(indicator.isPolling());
  loop.advance(1s);
  // Had the level source still been polled, the count would be near 60 by now.
  EXPECT_NEAR(polls, 30, 1);
  EXPECT_EQ(indicator.model().state, IndicatorState::transcribing);
}

TEST_F(IndicatorTest, ShowWithinTheFadeKeepsThePanelUp) {
  indicator.show(IndicatorState::listening);
  EXPECT_FALSE(indicator.isPolling());
  indicator.hide();
  EXPECT_EQ(indicator.panel()->alpha, 0.0);
  loop.advance(100ms);
  indicator.show(IndicatorState::transcribing);
  loop.advance(1s);
  EXPECT_TRUE(indicator.panel()->visible);
  EXPECT_EQ(indicator.panel()->alpha, 1.0);

  indicator.hide();
  loop.advance(100ms);
  indicator.hide();  // during the fade: the first order-out is void, the second one runs
  // This is 300 ms after the first hide but only 200 ms after the second, so the panel is still up
  // only if the second hide restarted the wait.
  loop.advance(200ms);
  EXPECT_TRUE(indicator.panel()->visible);
  loop.advance(100ms);
  EXPECT_FALSE(indicator.panel()->visible);
  EXPECT_EQ(indicator.panel()->alpha, 1.0);
}

TEST_F(IndicatorTest, NoScreenKeepsThePreviousFrameAndReduceMotionIsReadAtShow) {
  workspace.screenList.clear();
  workspace.reduceMotionEnabled = true;
  indicator.show(IndicatorState::cleaning);
  // The panel has had no earlier frame here, so the one it keeps starts at zero.
  EXPECT_EQ(indicator.panel()->frame.origin, (platform::app::Point{0, 0}));
  EXPECT_TRUE(indicator.model().reduceMotion);
  EXPECT_TRUE(indicator.panel()->visible);
}
