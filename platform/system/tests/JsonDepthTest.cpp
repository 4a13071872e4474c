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

// Each value costs tens of bytes whatever its text: past a reader's count nothing more is
// built. A number beyond a double makes well-formed JSON unreadable, which is no syntax error.
TEST(JsonDepth, CountsValuesWhenAskedAndTellsNumbersTooLargeFromSyntaxErrors) {
  struct Case {
    std::string text;
    std::size_t maxValues;
    JsonReadOutcome outcome;
  };
  const Case cases[] = {
      {R"({"a":[1,{}],"b":null})", 5, JsonReadOutcome::parsed},
      {R"({"a":[1,{}],"b":null})", 4, JsonReadOutcome::tooManyValues},
      {"[" + std::string(200000, '[') + std::string(200000, ']') + "]", 10, JsonReadOutcome::tooManyValues},
      {R"({"id":1,"x":1e400})", kUnlimitedJsonValues, JsonReadOutcome::numberTooLarge},
      {"[-1e309]", kUnlimitedJsonValues, JsonReadOutcome::numberTooLarge},
      {"[1e-400, 18446744073709551616]", kUnlimitedJsonValues, JsonReadOutcome::parsed},
      {"[1e40x]", kUnlimitedJsonValues, JsonReadOutcome::invalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readJsonWithinDepth<nlohmann::json>(c.text, false, c.maxValues).outcome, c.outcome)
        << c.text.substr(0, 40);
  }
  const auto partial = readJsonWithinDepth<nlohmann::ordered_json>(R"({"id":7,"params":[1,2,3,4,5]})", false, 4);
  EXPECT_EQ(partial.value.dump(), R"({"id":7,"params":[1]})");
}

}  // namespace
}  // namespace platform::system
