#include <gtest/gtest.h>

#include <optional>
#include <random>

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

// Scalars inside what is left out for its depth count too: reading stops at the count, so
// zeros nested past the depth, the document's end missing, cost no more than the count
// (such zeros were once never counted: the whole text was read, then read again).
TEST(JsonDepth, CountsTheValuesItLeavesOutForTheirDepth) {
  std::string zeros;
  while (zeros.size() < 200000) zeros += "0,";
  const auto deep = readJsonWithinDepth<nlohmann::json>(R"({"a":[[)" + zeros + "x", false, 1000, 2);
  EXPECT_EQ(deep.outcome, JsonReadOutcome::tooDeep);  // met first, and told
  EXPECT_TRUE(deep.value.is_null());
  // The document, "a", the array left out, its four values and "c" make eight.
  const std::string text = R"({"a":[[0,0,{"b":1}]],"c":2})";
  EXPECT_EQ(readJsonWithinDepth<nlohmann::json>(text, false, 7, 2).outcome, JsonReadOutcome::tooDeep);
  EXPECT_TRUE(readJsonWithinDepth<nlohmann::json>(text, false, 7, 2).value.is_null());
  EXPECT_EQ(readJsonWithinDepth<nlohmann::json>(text, false, 8, 2).value.dump(), R"({"a":[],"c":2})");
}

// A reader may bound each string (a member name too) and number: the text stops as it
// passes the length, so a long scalar costs no more than the length, whatever follows it.
// Strings are measured as written, their escapes included; quotes inside comments begin no
// string.
TEST(JsonDepth, StopsAtAStringOrNumberLongerThanAReaderAllows) {
  struct Case {
    std::string text;
    JsonReadOutcome outcome;
  };
  const Case cases[] = {
      {R"(["12345678","k"])", JsonReadOutcome::parsed},
      {R"(["123456789"])", JsonReadOutcome::scalarTooLong},
      {R"({"12345678":12345678})", JsonReadOutcome::parsed},
      {R"({"123456789":1})", JsonReadOutcome::scalarTooLong},
      {"[123456789]", JsonReadOutcome::scalarTooLong},
      {"[-1234567,1.5e+300]", JsonReadOutcome::parsed},
      {"[-12345678]", JsonReadOutcome::scalarTooLong},
      {R"(["a\"b\"c",true,false,null])", JsonReadOutcome::parsed},
      {R"(["\"\\\u00e9"])", JsonReadOutcome::scalarTooLong},  // ten bytes as written
      {"[\"" + std::string(1 << 20, 'a') + "x", JsonReadOutcome::scalarTooLong},
      {"{\"" + std::string(1 << 20, 'k') + "x", JsonReadOutcome::scalarTooLong},
      {"[" + std::string(1 << 20, '1') + "x", JsonReadOutcome::scalarTooLong},
      {"[" + std::string(1000, '[') + "\"123456789\"", JsonReadOutcome::tooDeep},  // met first, and told
      {"[1,2]x", JsonReadOutcome::invalid},
  };
  for (const Case& c : cases) {
    const auto read = readJsonWithinDepth<nlohmann::json>(c.text, false, kUnlimitedJsonValues, 100, 8);
    EXPECT_EQ(read.outcome, c.outcome) << c.text.substr(0, 40);
    if (c.outcome != JsonReadOutcome::parsed) {
      EXPECT_TRUE(read.value.is_null()) << c.text.substr(0, 40);
    }
  }
  const std::string commented = "// a \"\n[12345678, \"ab\"] /* \" ** */ // \"\r";
  EXPECT_EQ(readJsonWithinDepth<nlohmann::json>(commented, true, kUnlimitedJsonValues, 100, 8).outcome,
            JsonReadOutcome::parsed);
}

// What no limit stops and the reader cannot read keeps the reader's own error, as parsing
// the text with no limits throws it: where and what it met.
TEST(JsonDepth, KeepsTheReadersOwnErrorForWhatItCannotRead) {
  for (const std::string text : {R"({"a":1)", "[1,]", "{not json", R"(["a", 1e400])", "[1] [2]"}) {
    std::string expected;
    try {
      nlohmann::json::parse(text).dump();
    } catch (const nlohmann::json::exception& error) {
      expected = error.what();
    }
    for (const std::size_t maxScalarBytes : {kUnlimitedJsonScalarBytes, std::size_t{8}}) {
      const auto read = readJsonWithinDepth<nlohmann::json>(text, false, 100, 3, maxScalarBytes);
      ASSERT_TRUE(read.fault) << text;
      try {
        std::rethrow_exception(read.fault);
      } catch (const nlohmann::json::exception& error) {
        EXPECT_EQ(error.what(), expected);
      }
    }
  }
}

// Crafted documents of seeded shapes: deep, wide, long numbers, long strings and names,
// numbers beyond a double, broken tails; limits small and none. Each is read to the first
// limit it passes and no further: the outcome is the first fault met (a value past the
// count, a string or number past the length, a number beyond a double, the text's end or
// garbage), with a depth passed before a stop told instead of the stop; and what is read
// is the document with every array and object past the depth left out.
class CraftedDocument {
 public:
  CraftedDocument(std::mt19937& random, std::size_t maxValues, int maxDepth, std::size_t maxScalarBytes)
      : random_(random), maxValues_(maxValues), maxDepth_(maxDepth), maxScalarBytes_(maxScalarBytes) {
    const int shape = pick(4);  // 0 deep, 1 wide, 2 long scalars, 3 a mixture
    deepChance_ = shape == 0 ? 70 : shape == 1 ? 2 : shape == 3 ? 30 : 10;
    wideLimit_ = shape == 1 ? static_cast<int>(std::min<std::size_t>(maxValues, 100)) + 10 : 4;
    longChance_ = shape == 2 ? 60 : shape == 3 ? 20 : 5;
    container(0);
    switch (pick(3)) {
      case 0:
        break;
      case 1:  // the last bracket missing
        text_.pop_back();
        fault(JsonReadOutcome::invalid);
        break;
      case 2:
        text_ += ",x";
        fault(JsonReadOutcome::invalid);
        break;
    }
  }

  const std::string& text() const { return text_; }
  JsonReadOutcome outcome() const {
    return stop_.value_or(tooDeep_ ? JsonReadOutcome::tooDeep : JsonReadOutcome::parsed);
  }

 private:
  int pick(int count) { return static_cast<int>(random_() % static_cast<unsigned>(count)); }

  // A scalar's length near the limit (either side) when long, else a few bytes.
  std::size_t length() {
    if (pick(100) >= longChance_) return 1 + static_cast<std::size_t>(pick(6));
    const std::size_t around = std::min<std::size_t>(maxScalarBytes_, 400);
    return std::max<std::size_t>(1, around + static_cast<std::size_t>(pick(5)) - 2);
  }

  void container(int depth) {
    const bool object = pick(2) == 0;
    text_ += object ? '{' : '[';
    count();
    if (depth >= maxDepth_) tooDeep_ = tooDeep_ || !stop_;
    const int elements = pick(wideLimit_ + 1);
    for (int element = 0; element < elements && elementsLeft_ > 0; ++element, --elementsLeft_) {
      if (element > 0) text_ += ',';
      if (object) {
        std::string name = "k" + std::to_string(names_++);  // one of its own: a repeated name replaces
        name += std::string(std::max(length(), name.size()) - name.size(), 'n');
        text_ += '"' + name + "\":";
        scalarLength(name.size());
      }
      if (pick(100) < deepChance_ && depth < maxDepth_ + 4)
        container(depth + 1);
      else
        scalar();
    }
    text_ += object ? '}' : ']';
  }

  void scalar() {
    const int kind = pick(60);
    switch (kind == 0 ? 2 : kind % 3 == 2 ? 3 : kind % 3) {  // 1e400 now and then
      case 0: {                                              // a string, sometimes with escapes
        std::string written;
        const std::size_t bytes = length();
        while (written.size() < bytes) written += pick(8) == 0 ? (pick(2) ? "\\\"" : "\\u00e9") : "s";
        text_ += '"' + written + '"';
        scalarLength(written.size());
        count();
        break;
      }
      case 1: {  // a power of ten, beyond a double past 308 zeros
        const std::size_t bytes = length();
        const std::string number = (pick(2) ? "-1" : "1") + std::string(bytes > 2 ? bytes - 2 : 0, '0');
        text_ += number;
        scalarLength(number.size());
        if (number.size() - (number[0] == '-' ? 2 : 1) > 308) fault(JsonReadOutcome::numberTooLarge);
        count();
        break;
      }
      case 2:
        text_ += "1e400";
        scalarLength(5);
        fault(JsonReadOutcome::numberTooLarge);
        break;
      default:
        text_ += pick(3) == 0 ? std::to_string(pick(1000)) : pick(2) ? "true" : "null";
        count();
        break;
    }
  }

  void fault(JsonReadOutcome outcome) {
    if (!stop_) stop_ = outcome;
  }
  // A stop at a limit tells a depth passed before it instead.
  void limit(JsonReadOutcome outcome) { fault(tooDeep_ ? JsonReadOutcome::tooDeep : outcome); }
  void count() {
    if (++values_ > maxValues_) limit(JsonReadOutcome::tooManyValues);
  }
  void scalarLength(std::size_t bytes) {
    if (bytes > maxScalarBytes_) limit(JsonReadOutcome::scalarTooLong);
  }

  std::mt19937& random_;
  std::size_t maxValues_;
  int maxDepth_;
  std::size_t maxScalarBytes_;
  int deepChance_ = 0, wideLimit_ = 0, longChance_ = 0;
  int names_ = 0;
  int elementsLeft_ = 400;  // keeps a deep and wide document small
  std::string text_;
  std::size_t values_ = 0;
  bool tooDeep_ = false;
  std::optional<JsonReadOutcome> stop_;
};

// The document with every array and object at `maxDepth` levels or deeper left out.
void leaveOutPast(nlohmann::json& value, int depth, int maxDepth) {
  for (auto child = value.begin(); child != value.end();) {
    if (child->is_structured() && depth + 1 >= maxDepth) {
      child = value.erase(child);
    } else {
      if (child->is_structured()) leaveOutPast(*child, depth + 1, maxDepth);
      ++child;
    }
  }
}

TEST(JsonDepth, ReadsCraftedDocumentsToTheFirstLimitTheyPassAndNoFurther) {
  std::mt19937 random(82);
  int outcomes[6] = {};
  for (int document = 0; document < 3000; ++document) {
    const bool unlimited = random() % 5 == 0;
    const std::size_t maxValues = unlimited ? kUnlimitedJsonValues : 5 + random() % 80;
    const int maxDepth = 1 + static_cast<int>(random() % 5);
    const std::size_t maxScalarBytes = unlimited || random() % 4 == 0 ? kUnlimitedJsonScalarBytes : 4 + random() % 40;
    const CraftedDocument crafted(random, maxValues, maxDepth, maxScalarBytes);
    const auto read = readJsonWithinDepth<nlohmann::json>(crafted.text(), false, maxValues, maxDepth, maxScalarBytes);
    ASSERT_EQ(read.outcome, crafted.outcome()) << document << ": " << crafted.text().substr(0, 200);
    ++outcomes[static_cast<int>(read.outcome)];
    if (read.outcome == JsonReadOutcome::parsed ||
        (read.outcome == JsonReadOutcome::tooDeep && !read.value.is_null())) {
      nlohmann::json expected = nlohmann::json::parse(crafted.text());
      leaveOutPast(expected, 0, maxDepth);
      EXPECT_EQ(read.value, expected) << document;
    } else {
      EXPECT_TRUE(read.value.is_null()) << document;
    }
  }
  for (int outcome = 0; outcome < 6; ++outcome) EXPECT_GT(outcomes[outcome], 30) << outcome;  // each, many times
}

}  // namespace
}  // namespace platform::system
