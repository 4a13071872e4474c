#include "apps/vesk-mcp/src/server/tool_args.hpp"

#include <gtest/gtest.h>

namespace vesk_mcp::server {
namespace {

TEST(ToolArguments, ReadsMembersByExactNameAndIgnoresTheRest) {
  const auto params = read_arguments<SearchParams>(Json::parse(
      R"({"query":"a","Query":"b","limit":null,"kind":"meeting","verbose":true,"project":"x","project":"y"})"));
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->query, "a");
  EXPECT_EQ(params->limit, std::nullopt);
  EXPECT_EQ(params->kind, "meeting");
  EXPECT_EQ(params->project, "y");

  const auto sessions = read_arguments<ListSessionsParams>(Json::object());
  ASSERT_TRUE(sessions);
  EXPECT_FALSE(sessions->kind || sessions->project || sessions->limit || sessions->offset);
}

TEST(ToolArguments, RefusesMissingWrongTypedAndOutOfRangeMembers) {
  struct Case {
    std::string arguments;
    std::string detail;  // empty: accepted, as `session_id` and `max_chars`
    std::int64_t session_id = 0;
    std::optional<std::uint32_t> max_chars = std::nullopt;
  };
  for (const Case& c : std::vector<Case>{
           {R"({})", "missing field `session_id`"},
           {R"({"session_id":null})", "invalid type: null, expected i64"},
           {R"({"session_id":"5"})", "invalid type: string \"5\", expected i64"},
           {R"({"session_id":1.5})", "invalid type: floating point `1.5`, expected i64"},
           {R"({"session_id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
           {R"({"session_id":-5})", "", -5},
           {R"({"session_id":1,"max_chars":-1})", "invalid value: integer `-1`, expected u32"},
           {R"({"session_id":1,"max_chars":4294967296})", "invalid value: integer `4294967296`, expected u32"},
           {R"({"session_id":1,"max_chars":4294967295})", "", 1, 4294967295u},
           {R"({"session_id":1,"max_chars":[]})", "invalid type: sequence, expected u32"},
           // A number whose fraction is zero is that integer, as a client holding every
           // number as a float writes it; any other fraction is refused.
           {R"({"session_id":7.0,"max_chars":3.0})", "", 7, 3u},
           {R"({"session_id":-2e0,"max_chars":1e2})", "", -2, 100u},
           {R"({"session_id":1,"max_chars":-0.0})", "", 1, 0u},
           {R"({"session_id":1,"max_chars":3.5})", "invalid type: floating point `3.5`, expected u32"},
           {R"({"session_id":1,"max_chars":-1.0})", "invalid value: floating point `-1.0`, expected u32"},
           {R"({"session_id":1,"max_chars":4294967296.0})",
            "invalid value: floating point `4294967296.0`, expected u32"},
           {R"({"session_id":9007199254740992.0})", "", 9007199254740992},
           // Past 2^53 a float no longer tells which integer was written.
           {R"({"session_id":9007199254740994.0})",
            "invalid type: floating point `9.007199254740994e+15`, expected i64"},
           {R"({"session_id":1e300})", "invalid type: floating point `1e+300`, expected i64"},
       }) {
    const auto params = read_arguments<GetTranscriptParams>(Json::parse(c.arguments));
    if (c.detail.empty()) {
      ASSERT_TRUE(params) << c.arguments << ": " << params.error();
      EXPECT_EQ(params->session_id, c.session_id) << c.arguments;
      EXPECT_EQ(params->max_chars, c.max_chars) << c.arguments;
    } else {
      ASSERT_FALSE(params) << c.arguments;
      EXPECT_EQ(params.error(), c.detail) << c.arguments;
    }
  }
  EXPECT_EQ(read_arguments<SearchParams>(Json::parse(R"({"query":true})")).error(),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(read_arguments<SearchParams>(Json::object()).error(), "missing field `query`");
  // Every integer argument reads a float the same way.
  EXPECT_EQ(read_arguments<SearchParams>(Json::parse(R"({"query":"a","limit":3.0})"))->limit, 3u);
  EXPECT_EQ(read_arguments<ListSessionsParams>(Json::parse(R"({"limit":2.0,"offset":4.0})"))->offset, 4u);
  EXPECT_EQ(read_arguments<RecentMeetingsParams>(Json::parse(R"({"limit":3.5})")).error(),
            "invalid type: floating point `3.5`, expected u32");
}

TEST(ToolArguments, SchemasFollowTheRecords) {
  EXPECT_EQ(
      input_schema<GetTranscriptParams>().dump(),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object","properties":{)"
      R"("session_id":{"type":"integer","format":"int64","description":"The session to read — ids come from )"
      R"(search_knowledge, list_sessions,\nor recent_meetings results."},"max_chars":{"type":["integer","null"],)"
      R"("format":"uint32","minimum":0,"description":"Maximum characters to return (default 24000). Longer )"
      R"(transcripts keep\ntheir head and tail with an omission marker in the middle."}},"required":["session_id"]})");
  const Json recent = input_schema<RecentMeetingsParams>();
  EXPECT_FALSE(recent.contains("required"));
  EXPECT_FALSE(recent.contains("title"));
  EXPECT_EQ(input_schema<ListSessionsParams>()["properties"]["kind"]["type"], Json::array({"string", "null"}));
  EXPECT_EQ(empty_input_schema().dump(), R"({"type":"object","properties":{}})");
}

TEST(ToolArguments, ValidatesTheKind) {
  for (const auto& [given, filter] :
       std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{{std::nullopt, std::nullopt},
                                                                                      {"", std::nullopt},
                                                                                      {" \t", std::nullopt},
                                                                                      {" Meeting ", "meeting"},
                                                                                      {"DICTATION", "dictation"}}) {
    const auto kind = validate_kind(given);
    ASSERT_TRUE(kind) << given.value_or("(none)");
    EXPECT_EQ(*kind, filter);
  }
  const auto refused = validate_kind("\u00A0Meetings");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["content"][0]["text"],
            "invalid kind \"meetings\" — use \"meeting\" or \"dictation\" (or omit the filter)");
  EXPECT_EQ(refused.error()["isError"], true);
}

}  // namespace
}  // namespace vesk_mcp::server
