#include <gtest/gtest.h>

#include "platform/system/JsonDepth.hpp"

namespace platform::system {
namespace {

std::string nested(int levels, char open, char close) {
  return std::string(static_cast<std::size_t>(levels), open) + std::string(static_cast<std::size_t>(levels), close);
}

TEST(JsonDepth, RefusesNestingPastTheLimitAndKeepsWhatSitsAboveIt) {
  struct Case {
    std::string text;
    JsonReadOutcome outcome;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth, '[', ']'), JsonReadOutcome::parsed},
      {nested(kMaxJsonDepth + 1, '[', ']'), JsonReadOutcome::tooDeep},
      {"{\"a\":" + nested(kMaxJsonDepth, '[', ']') + "}", JsonReadOutcome::tooDeep},
      {"{\"id\":7,\"params\":" + nested(100000, '[', ']') + "}", JsonReadOutcome::tooDeep},
      {nested(100000, '[', ']') + "x", JsonReadOutcome::invalid},
      {"{\"a\":1", JsonReadOutcome::invalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readJsonWithinDepth<nlohmann::json>(c.text).outcome, c.outcome) << c.text.substr(0, 40);
  }
  const auto deep = readJsonWithinDepth<nlohmann::ordered_json>(cases[3].text);
  EXPECT_EQ(deep.value["id"], 7);
  EXPECT_EQ(jsonTooDeepText(), "nested deeper than 128 levels");
}

}  // namespace
}  // namespace platform::system
