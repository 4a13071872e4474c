// The scan of a line's top level against the JSON reader: whatever the line repeats or
// escapes, the scan picks the id the line is handled as and tells whether an answer is
// owed, as reading the whole line does.
#include "apps/vesk-mcp/src/rpc/message.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vesk_mcp::rpc {
namespace {

// A top-level object of seeded random members: the names that matter, written plainly and
// escaped, repeated, and other names; values the id may take and others, nested ones
// holding names that must not count.
std::string random_line(std::mt19937& random) {
  static const std::vector<std::string> names = {R"("id")",          R"("\u0069d")", R"("i\u0064")", R"("method")",
                                                 R"("\u006dethod")", R"("result")",  R"("error")",   R"("ID")",
                                                 R"("idx")",         R"("params")",  R"("jsonrpc")", R"("\"id")"};
  static const std::vector<std::string> values = {"1",
                                                  "-0",
                                                  "2.50e1",
                                                  "18446744073709551616",
                                                  R"("a")",
                                                  R"("t\u0041")",
                                                  R"("ping")",
                                                  "null",
                                                  "true",
                                                  "[1]",
                                                  "{}",
                                                  R"({"id":3,"method":"x"})",
                                                  "\"" + std::string(300, 'l') + "\"",
                                                  R"("notifications/progress")"};
  std::string line = "{";
  const int members = static_cast<int>(random() % 6);
  for (int k = 0; k < members; ++k) {
    if (k > 0) line += random() % 2 ? "," : " , ";
    line += names[random() % names.size()] + (random() % 2 ? ":" : " : ") + values[random() % values.size()];
  }
  return line + "}";
}

TEST(RequestIdScan, PicksTheIdTheReaderKeepsAndTellsWhatIsOwedAnAnswer) {
  std::mt19937 random(75);
  for (int round = 0; round < 400; ++round) {
    const std::string line = random_line(random);
    SCOPED_TRACE(line);
    const Json read = Json::parse(line);
    RequestIdScan scan;
    // Fed in two pieces, as lines past the limit arrive.
    const std::size_t cut = random() % (line.size() + 1);
    scan.feed(std::string_view(line).substr(0, cut));
    scan.feed(std::string_view(line).substr(cut));

    const auto method = read.find("method");
    const bool text_method = method != read.end() && method->is_string();
    const bool has_id = read.contains("id");
    const auto expected_kind = text_method && !has_id ? RequestIdScan::Kind::notification
                               : method == read.end() && (read.contains("result") || read.contains("error"))
                                   ? RequestIdScan::Kind::client_answer
                                   : RequestIdScan::Kind::request;
    EXPECT_EQ(scan.kind(), expected_kind);

    const auto id = scan.request_id();
    const bool keepable =
        has_id && (read["id"].is_number() || (read["id"].is_string() && read["id"].dump().size() <= 256));
    EXPECT_EQ(id.has_value(), keepable);
    if (id) {
      EXPECT_EQ(id->value, read["id"]);
      EXPECT_EQ(Json::parse(id->text), read["id"]);
    }
  }
}

}  // namespace
}  // namespace vesk_mcp::rpc
