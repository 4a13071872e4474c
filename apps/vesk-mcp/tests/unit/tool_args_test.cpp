/*
 * Checks how the JSON arguments of a tool call become typed records, and the exact sentence given
 * when they cannot. read_arguments returns either the filled record or the refusal text, so the
 * tests feed it small JSON texts and compare whichever side is expected. The schema test pins what
 * clients are told about the same records. The last test covers validate_kind, whose refusal is a
 * complete tool result rather than a plain text.
 */
#include "apps/vesk-mcp/src/server/tool_args.hpp"

#include <gtest/gtest.h>

namespace vesk_mcp::server {
namespace {

// "Query" differs in case and "verbose" is unknown, so neither has an effect. A null for an
// optional member reads as if it were left out.
TEST(ToolArguments, ReadsMembersByExactNameAndIgnoresTheRest) {
  const auto params = read_arguments<SearchParams>(Json::parse(
      R"({"query":"a","Query":"b","limit":null,"kind":"meeting","verbose":true,"project":"x","project":"y"})"));
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->query, "a");
  EXPECT_EQ(params->limit, std::nullopt);
  EXPECT_EQ(params->kind, "meeting");
  // Of a member given twice the last value counts.
  EXPECT_EQ(params->project, "y");

  const auto sessions = read_arguments<ListSessionsParams>(Json::object());
  ASSERT_TRUE(sessions);
  // The optionals are tested for presence, so a limit or offset of 0 would fail here too.
  EXPECT_FALSE(sessions->kind || sessions->project || sessions->limit || sessions->offset);
}

// Every refusal says, for a person, what the member must be and what it was.
TEST(ToolArguments, RefusesMissingWrongTypedAndOutOfRangeMembersInWordsForAPerson) {
  // Ends in "not " so that each row adds only the way the refused value is shown.
  const std::string session =
      "session_id must be a whole number: the id of a session, as search_knowledge, "
      "list_sessions and recent_meetings give them, not ";
  const std::string characters =
      "max_chars must be a whole number: the most characters to return, 200 or more "
      "(default 24000), not ";
  struct Case {
    std::string arguments;
    std::string detail;  // empty: accepted, as `session_id` and `max_chars`
    std::int64_t session_id = 0;
    std::optional<std::uint32_t> max_chars = std::nullopt;
  };
  // The integer rows sit on the limits of the types: 9223372036854775808 is 2^63, one past the
  // largest signed 64-bit value, and 4294967295 is 2^32 - 1, the largest max_chars. Reading checks
  // only those limits, so max_chars of 0, 2 or 3 is accepted although the sentence speaks of 200
  // or more. Lists and objects are named by their sort instead of being written out.
  for (const Case& c : std::vector<Case>{
           {R"({})",
            "session_id is missing: it must be a whole number: the id of a session, as search_knowledge, "
            "list_sessions and recent_meetings give them"},
           {R"({"session_id":null})", session + "null"},
           {R"({"session_id":1.5})", session + "1.5"},
           {R"({"session_id":9223372036854775808})", session + "9223372036854775808"},
           {R"({"session_id":-5})", "", -5},
           {R"({"session_id":1,"max_chars":-1})", characters + "-1"},
           {R"({"session_id":1,"max_chars":4294967296})", characters + "4294967296"},
           {R"({"session_id":1,"max_chars":4294967295})", "", 1, 4294967295u},
           {R"({"session_id":1,"max_chars":[]})", characters + "a list"},
           {R"({"session_id":1,"max_chars":{}})", characters + "an object"},
           {R"({"session_id":1,"max_chars":true})", characters + "true"},
           // A number whose fraction is zero is that integer, as a client holding every
           // number as a float writes it; any other fraction is refused.
           {R"({"session_id":7.0,"max_chars":3.0})", "", 7, 3u},
           {R"({"session_id":-2e0,"max_chars":1e2})", "", -2, 100u},
           {R"({"session_id":1,"max_chars":-0.0})", "", 1, 0u},
           {R"({"session_id":1,"max_chars":3.5})", characters + "3.5"},
           {R"({"session_id":1,"max_chars":-1.0})", characters + "-1.0"},
           {R"({"session_id":1,"max_chars":4294967296.0})", characters + "4294967296.0"},
           {R"({"session_id":9007199254740992.0})", "", 9007199254740992},
           // Past 2^53 a float no longer tells which integer was written.
           {R"({"session_id":9007199254740994.0})", session + "9.007199254740994e+15"},
           {R"({"session_id":1e300})", session + "1e+300"},
           // A string of digits is the integer it writes, as a form-filling client sends it.
           {R"({"session_id":"5","max_chars":"2"})", "", 5, 2u},
           {R"({"session_id":"-5"})", "", -5},
           {R"({"session_id":"9223372036854775807"})", "", 9223372036854775807},
           {R"({"session_id":"9223372036854775808"})", session + "the text \"9223372036854775808\""},
           {R"({"session_id":1,"max_chars":"4294967296"})", characters + "the text \"4294967296\""},
           {R"({"session_id":1,"max_chars":"-1"})", characters + "the text \"-1\""},
           {R"({"session_id":" 5"})", session + "the text \" 5\""},
           {R"({"session_id":"+5"})", session + "the text \"+5\""},
           {R"({"session_id":"5.0"})", session + "the text \"5.0\""},
           {R"({"session_id":""})", session + "the text \"\""},
           {R"({"session_id":"two"})", session + "the text \"two\""},
       }) {
    // This record has a required signed 64-bit member and an optional unsigned 32-bit one, so one
    // type covers both kinds of integer.
    const auto params = read_arguments<GetTranscriptParams>(Json::parse(c.arguments));
    if (c.detail.empty()) {
      ASSERT_TRUE(params) << c.arguments << ": " << params.error();
      EXPECT_EQ(params->session_id, c.session_id) << c.arguments;
      EXPECT_EQ(params->max_chars, c.max_chars) << c.arguments;
    } else {
      // error() may be read only when there is no value, so a wrongly accepted row has to end the
      // test here.
      ASSERT_FALSE(params) << c.arguments;
      EXPECT_EQ(params.error(), c.detail) << c.arguments;
    }
  }
  // Conversion goes one way: digits in a text are read as a number, but a boolean or a number is
  // not turned into a text.
  EXPECT_EQ(read_arguments<SearchParams>(Json::parse(R"({"query":true})")).error(),
            "query must be a text: what to look for, not true");
  // For a missing member the same description follows "is missing: it", and the closing "not ..."
  // falls away.
  EXPECT_EQ(read_arguments<SearchParams>(Json::object()).error(),
            "query is missing: it must be a text: what to look for");
  EXPECT_EQ(read_arguments<SearchParams>(Json::parse(R"({"query":"a","kind":1})")).error(),
            "kind must be a text: \"meeting\" or \"dictation\" (or left out for both), not 1");
  // Every integer argument reads a float and a string of digits the same way.
  EXPECT_EQ(read_arguments<SearchParams>(Json::parse(R"({"query":"a","limit":3.0})"))->limit, 3u);
  EXPECT_EQ(read_arguments<SearchParams>(Json::parse(R"({"query":"a","limit":"2"})"))->limit, 2u);
  EXPECT_EQ(read_arguments<ListSessionsParams>(Json::parse(R"({"limit":2.0,"offset":"4"})"))->offset, 4u);
  // The fraction is refused rather than rounded, and the sentence gives the range and default of
  // this tool's own limit.
  EXPECT_EQ(read_arguments<RecentMeetingsParams>(Json::parse(R"({"limit":3.5})")).error(),
            "limit must be a whole number: the most meetings to return, 1 to 100 (default 5), not 3.5");
}

TEST(ToolArguments, SchemasFollowTheRecords) {
  // The schema is compared as dumped text, so the order of the members counts as well as their
  // content. The required session_id has a plain type, while the optional max_chars also allows
  // null and is left out of "required".
  EXPECT_EQ(
      input_schema<GetTranscriptParams>().dump(),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object","properties":{)"
      R"("session_id":{"type":"integer","format":"int64","description":"The session to read — ids come from )"
      R"(search_knowledge, list_sessions,\nor recent_meetings results."},"max_chars":{"type":["integer","null"],)"
      R"("format":"uint32","minimum":0,"description":"Maximum characters to return (default 24000). Longer )"
      R"(transcripts keep\ntheir head and tail with an omission marker in the middle."}},"required":["session_id"]})");
  const Json recent = input_schema<RecentMeetingsParams>();
  // With only optional members the "required" key is absent altogether, not an empty list.
  EXPECT_FALSE(recent.contains("required"));
  EXPECT_FALSE(recent.contains("title"));
  EXPECT_EQ(input_schema<ListSessionsParams>()["properties"]["kind"]["type"], Json::array({"string", "null"}));
  // For tools that take no arguments; even "properties" is present, as an empty object.
  EXPECT_EQ(empty_input_schema().dump(), R"({"type":"object","properties":{}})");
}

// The kind is trimmed and lowercased before it is compared, and a blank one means no filter, the
// same as none given.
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
  // The leading no-break space is two bytes in UTF-8, so trimming has to know more than ASCII
  // blanks. The message quotes the trimmed, lowercased form, not what was given.
  const auto refused = validate_kind("\u00A0Meetings");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["content"][0]["text"],
            "invalid kind \"meetings\" — use \"meeting\" or \"dictation\" (or omit the filter)");
  // The refusal has the shape of a tool result, so a tool can return it to the client unchanged.
  EXPECT_EQ(refused.error()["isError"], true);
}

}  // namespace
}  // namespace vesk_mcp::server
