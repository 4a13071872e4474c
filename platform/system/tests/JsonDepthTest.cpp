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

// Each value costs tens of bytes whatever its text: past a reader's count reading stops, so
// what follows costs nothing, not even the time to read it (the invalid tails below are
// never reached). A number beyond a double makes well-formed JSON unreadable, which is no
// syntax error.
TEST(JsonDepth, CountsValuesWhenAskedAndTellsNumbersTooLargeFromSyntaxErrors) {
  std::string arrays;
  while (arrays.size() < 300000) arrays += "[],";
  struct Case {
    std::string text;
    std::size_t maxValues;
    JsonReadOutcome outcome;
  };
  const Case cases[] = {
      {R"({"a":[1,{}],"b":null})", 5, JsonReadOutcome::parsed},
      {R"({"a":[1,{}],"b":null})", 4, JsonReadOutcome::tooManyValues},
      {"[" + std::string(200000, '[') + std::string(200000, ']') + "]", 10, JsonReadOutcome::tooManyValues},
      {"[" + arrays + "x", 10000, JsonReadOutcome::tooManyValues},
      // Too deep is met first, and told.
      {"[" + std::string(200000, '[') + "x", 10000, JsonReadOutcome::tooDeep},
      {"[[],[],x", 10000, JsonReadOutcome::invalid},
      {R"({"id":1,"x":1e400})", kUnlimitedJsonValues, JsonReadOutcome::numberTooLarge},
      {"[-1e309]", kUnlimitedJsonValues, JsonReadOutcome::numberTooLarge},
      {"[1e-400, 18446744073709551616]", kUnlimitedJsonValues, JsonReadOutcome::parsed},
      {"[1e40x]", kUnlimitedJsonValues, JsonReadOutcome::invalid},
  };
  for (const Case& c : cases) {
    const auto read = readJsonWithinDepth<nlohmann::json>(c.text, false, c.maxValues);
    EXPECT_EQ(read.outcome, c.outcome) << c.text.substr(0, 40);
    if (c.outcome == JsonReadOutcome::tooManyValues || c.maxValues == 10000) {
      EXPECT_TRUE(read.value.is_null());
    }
  }
}

// A reader that knows its documents nest a few levels says so; the limit is the number of
// arrays and objects inside one another.
TEST(JsonDepth, TakesTheDepthAReaderSets) {
  EXPECT_EQ(readJsonWithinDepth<nlohmann::json>(R"({"a":{"b":[1]}})", false, kUnlimitedJsonValues, 3).outcome,
            JsonReadOutcome::parsed);
  const auto deep = readJsonWithinDepth<nlohmann::json>(R"({"id":2,"a":{"b":[[1]]}})", false, kUnlimitedJsonValues, 3);
  EXPECT_EQ(deep.outcome, JsonReadOutcome::tooDeep);
  EXPECT_EQ(deep.value.dump(), R"({"a":{"b":[]},"id":2})");
  EXPECT_EQ(jsonTooDeepText(3), "nested deeper than 3 levels");
}

}  // namespace
}  // namespace platform::system
