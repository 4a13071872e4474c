/*
 * Checks the flow solver's arithmetic against hand-worked values, its refusal of bad arguments,
 * and a whole run against a numpy script. In that run the frame estimate fixes the length of the
 * noise, the schedule supplies the start and end time of each step, and four updates carry the
 * sample along. Parameters and results pass through JSON files in a temporary directory. Without
 * numpy the run is skipped, while a missing VESK_SOURCE_DIR fails it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsSolver.hpp"
#include "Corvane/TTS/Shared/SeededGaussianNoise.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace Solver = LuxTtsSolver;

using luxtts_test::failure;

TEST(LuxTtsSolver, ScheduleAlignmentUpdateAndFrameEstimate) {
  const std::vector<double> schedule = Solver::timeSteps(4, 0.5);
  // Even times t = j ÷ 4 are bent by 0.5t ÷ (1 − 0.5t): t = 0.25 gives 0.125 ÷ 0.875 = 1/7, and t
  // = 0.75 gives 0.375 ÷ 0.625 = 0.6. Four steps need five times, because a step has a start and
  // an end.
  const std::vector<double> expected{0, 1.0 / 7, 1.0 / 3, 0.6, 1.0};
  ASSERT_EQ(schedule.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) EXPECT_NEAR(schedule[j], expected[j], 1e-15) << j;

  // Each token gets 10 ÷ 3 = 3 whole frames, and the one left over goes to index 3, the pad slot
  // just past the last token. With 3 frames nothing is left over; with 2 the whole share would be
  // 0.
  EXPECT_EQ(Solver::tokensIndex(3, 10), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(Solver::tokensIndex(3, 3), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(failure([] { Solver::tokensIndex(3, 2); }),
            "LuxTTS duration estimate is degenerate: features length 2 < token count 3 yields < 1 frame per token, "
            "which would collapse every frame onto the pad slot (prompt too short or too many tokens)");

  const std::vector<double> x{1.0}, v{2.0};
  // The predicted end point is 1 + 0.75 × 2 = 2.5 and the matching start point 1 − 0.25 × 2 = 0.5.
  // Blending them at time 0.5 gives 1.5, while the last step returns the end point itself.
  EXPECT_DOUBLE_EQ(Solver::anchorEulerUpdate(x, v, 0.25, 0.5, false)[0], 1.5);
  EXPECT_DOUBLE_EQ(Solver::anchorEulerUpdate(x, v, 0.25, 0.5, true)[0], 2.5);

  // The text's share is 100 × 30 ÷ 20 = 150 frames on top of the prompt's 100. Speed 2 halves that
  // share but not the prompt.
  EXPECT_EQ(Solver::featuresLength(100, 20, 30, 1.0), 250);
  EXPECT_EQ(Solver::featuresLength(100, 20, 30, 2.0), 175);
  EXPECT_EQ(Solver::generatedFrames(100, 20, 30, 2.0), 75);
  EXPECT_EQ(Solver::generatedFrames(10, 3, 1, 1.0), 4);  // 3.33… rounds up
}

TEST(LuxTtsSolver, RefusesWhatIsOutOfRange) {
  // A speed so small that the estimate leaves the 64-bit range.
  EXPECT_EQ(failure([] { Solver::featuresLength(100, 1, 100, 1e-300); }),
            "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1e+304 > 1024 frames (shorter text "
            "or shorter prompt required)");
  // NaN compares false with everything, so a plain test for speed <= 0 would let it through.
  for (const double speed : {0.0, -1.0, std::nan("")})
    EXPECT_THROW(Solver::featuresLength(100, 20, 30, speed), std::invalid_argument) << speed;
  // The prompt's token count is the divisor in frames per token, so zero has no answer.
  EXPECT_THROW(Solver::featuresLength(100, 0, 30, 1.0), std::invalid_argument);
  for (const int steps : {0, -4}) EXPECT_THROW(Solver::timeSteps(steps, 0.5), std::invalid_argument) << steps;
  EXPECT_THROW(Solver::timeSteps(4, 0.0), std::invalid_argument);
  EXPECT_THROW(Solver::tokensIndex(0, 10), std::invalid_argument);
  const std::vector<double> two{1.0, 2.0}, one{1.0};
  EXPECT_THROW(Solver::anchorEulerUpdate(two, one, 0.0, 0.5, false), std::invalid_argument);
}

// One run of the flow on small arrays against a numpy transcription of the same equations
// (Corvane/tests/TTS/LuxTTS/luxtts_reference.py, run by Debian's python3).
TEST(LuxTtsSolver, OneRunMatchesTheNumpyTranscription) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "Debian's python3 with python3-numpy is needed for the numpy reference";
  const char* source = std::getenv("VESK_SOURCE_DIR");
  // This has to end the test and not just record a failure, because building a std::string from a
  // null pointer is undefined.
  ASSERT_NE(source, nullptr) << "VESK_SOURCE_DIR names the repository (CTest sets it)";
  const vesk::testing::TempDir dir;
  const nlohmann::json job{{"promptFrames", 17}, {"promptTokens", 4}, {"textTokens", 5},
                           {"speed", 1.3},       {"seed", 7},         {"dim", 3}};
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // script opens it.
  std::ofstream(dir / "job.json") << job.dump();
  const std::string command = "/usr/bin/python3 '" + std::string(source) +
                              "/Corvane/tests/TTS/LuxTTS/luxtts_reference.py' solver '" + (dir / "job.json").string() +
                              "' '" + (dir / "result.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const nlohmann::json reference = nlohmann::json::parse(std::ifstream(dir / "result.json"));

  // 17 × 5 ÷ 4 ÷ 1.3 is about 16.35, which rounds up to 17 generated frames, 34 with the prompt.
  const std::int64_t G = Solver::generatedFrames(17, 4, 5, 1.3);
  const std::int64_t F = Solver::featuresLength(17, 4, 5, 1.3);
  EXPECT_EQ(G, reference["generatedFrames"].get<std::int64_t>());
  EXPECT_EQ(F, reference["featuresLength"].get<std::int64_t>());
  const std::vector<double> schedule = Solver::timeSteps(4, 0.5);
  const auto referenceSchedule = reference["schedule"].get<std::vector<double>>();
  for (std::size_t j = 0; j < schedule.size(); ++j) EXPECT_NEAR(schedule[j], referenceSchedule[j], 1e-15);
  // The 4 prompt and 5 text tokens share 34 frames: 3 each, with the last 7 on index 9.
  const std::vector<std::int64_t> index = Solver::tokensIndex(9, F);
  EXPECT_EQ(index, reference["tokensIndex"].get<std::vector<std::int64_t>>());

  const int dim = 3;
  const std::vector<float> noise = SeededGaussianNoise(7).nextGaussianArray(static_cast<std::size_t>(F * dim));
  const auto referenceNoise = reference["noise"].get<std::vector<double>>();
  ASSERT_EQ(noise.size(), referenceNoise.size());
  for (std::size_t i = 0; i < noise.size(); ++i) EXPECT_NEAR(noise[i], referenceNoise[i], 1e-6) << i;

  std::vector<double> x(noise.begin(), noise.end());
  // Both runs start from the same noise, one widened to 64 bits and one kept at 32, and each then
  // works on its own results.
  std::vector<float> narrow = noise;
  for (int k = 1; k <= 4; ++k) {
    std::vector<double> v(x.size());
    std::vector<float> narrowV(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      // i / dim is the frame and i % dim the band. For i = 10 that is frame 3, band 1, whose index
      // is 1, so the target is 1.1.
      const double target = static_cast<double>(index[i / dim]) + static_cast<double>(i % dim) / 10.0;
      // The velocity depends on the current sample, so a wrong update in one step carries into the
      // next.
      v[i] = target - x[i] / 2;
      narrowV[i] = static_cast<float>(target - narrow[i] / 2.0);
    }
    x = Solver::anchorEulerUpdate(x, v, schedule[k - 1], schedule[k], k == 4);
    Solver::anchorEulerUpdateInPlace(narrow, narrowV, static_cast<float>(schedule[k - 1]),
                                     static_cast<float>(schedule[k]), k == 4);
  }
  const auto referenceSample = reference["sample"].get<std::vector<double>>();
  ASSERT_EQ(x.size(), referenceSample.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(x[i], referenceSample[i], 1e-12) << i;
    EXPECT_NEAR(narrow[i], referenceSample[i], 1e-4) << i;  // the synthesizer's 32-bit path
  }
}

}  // namespace
}  // namespace corvane
