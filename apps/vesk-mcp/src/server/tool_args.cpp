/*
 * Turns the JSON arguments of a tool call into typed records and publishes the same records as
 * JSON Schema. One table of fields per record drives both: read_arguments and input_schema walk
 * it, and the type of an entry's member pointer picks the branch in read_value and field_schema. A
 * refused value travels up as text naming what was given, which read_arguments joins to the
 * field's name and wanted text. Only the width of the integer type is checked here; the tools
 * bring limits into their ranges, and run validate_kind on a record already read.
 */
#include "apps/vesk-mcp/src/server/tool_args.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "apps/vesk-mcp/src/server/tool_result.hpp"
#include "apps/vesk-mcp/src/text.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_mcp::server {
namespace detail {
namespace {

// The value as a refusal names it to a person.
std::string described(const Json& value) {
  // Text goes through dump() so that it keeps its quotes: the string two reads as the text "two",
  // and "5x" cannot be taken for a number. Objects and lists are named by kind only, which keeps a
  // refusal short.
  switch (value.type()) {
    case Json::value_t::string:
      return "the text " + value.dump();
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.dump();
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    default:
      return "null";
  }
}

// Holds only what the value was; read_arguments puts "limit must be ..., not " before it.
std::unexpected<std::string> refused(const Json& value) { return std::unexpected(described(value)); }

// A number written with a fraction that is zero (3.0, 1e2) is that integer, as JSON Schema's
// "integer" takes it: clients that hold every number as a float send counts so. Only where the
// float holds the integer exactly (up to 2^53); 3.5 stays refused. A string of digits, with a
// minus sign before them, is the integer it writes, as clients that send every form field as
// text write it; past the 64-bit range it is none.
std::optional<std::int64_t> whole_number(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // The empty test must come first, since front() needs a character. A number past 64 bits sets
    // error, and trailing text leaves stop short of end: "12a" stops at the a and is refused.
    // Leading blanks are refused too, as from_chars does not skip them.
    if (text.empty() || text.front() == '+' || error != std::errc() || stop != end) return std::nullopt;
    return number;
  }
  // JSON integers also end here with nullopt, so for them nullopt is no refusal: read_value goes
  // on to read them itself.
  if (!value.is_number_float()) return std::nullopt;
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  const double number = value.get<double>();
  // This keeps the cast below in range. 100.0 passes, 3.5 truncates to 3 and differs, NaN differs
  // from itself, and infinity exceeds the limit.
  if (std::trunc(number) != number || std::fabs(number) > kExactLimit) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

}  // namespace

// The target must point to the very type that the FieldType names, as nothing can check a void
// pointer. The enumerators must stay in the order of the variant in Field, because read_arguments
// casts the variant's index to one. A refusal leaves the target unwritten.
std::expected<void, std::string> read_value(const Json& value, FieldType type, void* target) {
  switch (type) {
    case FieldType::optional_text:
      // The target keeps its value, which in a fresh record is nullopt: null and absent come out
      // the same.
      if (value.is_null()) return {};
      if (!value.is_string()) return refused(value);
      *static_cast<std::optional<std::string>*>(target) = value.get<std::string>();
      return {};
    case FieldType::text:
      if (!value.is_string()) return refused(value);
      *static_cast<std::string*>(target) = value.get<std::string>();
      return {};
    case FieldType::int64:
      if (const auto whole = whole_number(value)) {
        *static_cast<std::int64_t*>(target) = *whole;
        return {};
      }
      // is_number_integer() is also true for unsigned values, hence the second test. This branch
      // takes the signed ones, such as -3; unsigned ones need the range check below.
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        *static_cast<std::int64_t*>(target) = value.get<std::int64_t>();
        return {};
      }
      // A larger unsigned value would turn negative in the conversion: 9223372036854775807 is
      // taken, 9223372036854775808 is refused.
      if (value.is_number_unsigned() &&
          value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        *static_cast<std::int64_t*>(target) = value.get<std::int64_t>();
        return {};
      }
      return refused(value);
    case FieldType::optional_uint32: {
      if (value.is_null()) return {};
      // Every spelling is gathered in 64 bits first, so that one range check can serve strings,
      // floats and integers alike.
      std::optional<std::int64_t> number = whole_number(value);
      if (!number && value.is_number_integer() && !value.is_number_unsigned()) number = value.get<std::int64_t>();
      if (!number && value.is_number_unsigned() &&
          value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        number = value.get<std::uint32_t>();
      // Catches what no step could read and what does not fit: -1 and "4294967296" are refused,
      // 4294967295 is taken.
      if (!number || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) return refused(value);
      *static_cast<std::optional<std::uint32_t>*>(target) = static_cast<std::uint32_t>(*number);
      return {};
    }
  }
  return {};
}

// The schema is narrower than read_value, which also takes 3.0 and "3" for an integer. Optional
// types list "null" because read_value accepts it for them.
Json field_schema(FieldType type, std::string_view description) {
  switch (type) {
    case FieldType::optional_text:
      return Json{{"type", Json::array({"string", "null"})}, {"description", description}};
    case FieldType::text:
      return Json{{"type", "string"}, {"description", description}};
    case FieldType::int64:
      return Json{{"type", "integer"}, {"format", "int64"}, {"description", description}};
    case FieldType::optional_uint32:
      return Json{{"type", Json::array({"integer", "null"})},
                  {"format", "uint32"},
                  {"minimum", 0},
                  {"description", description}};
  }
  return Json::object();
}

Json object_schema(Json properties, Json required) {
  Json schema{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
              {"type", "object"},
              {"properties", std::move(properties)}};
  // A record with optional members alone, such as ListSessionsParams, publishes no "required" key;
  // SearchParams publishes ["query"].
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace detail

namespace {
// These follow "must be " in a refusal, so they start in lower case and have no full stop: kind
// must be a text: "meeting" or "dictation" (or left out for both), not 5.
constexpr std::string_view kKindWanted = "a text: \"meeting\" or \"dictation\" (or left out for both)";
constexpr std::string_view kProjectWanted = "a text: a project's name, as list_projects gives them";
}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. The default of 20 and the range 1 to 200 are only words here: list_sessions applies them,
// and both places must change together.
const std::array<Field<ListSessionsParams>, 4>& ListSessionsParams::fields() {
  static const std::array<Field<ListSessionsParams>, 4> fields{{
      {"kind", "Filter by session kind: \"meeting\" or \"dictation\". Omit for both.", kKindWanted,
       &ListSessionsParams::kind},
      {"project", "Filter by project name, matched case-insensitively (see list_projects).", kProjectWanted,
       &ListSessionsParams::project},
      {"limit", "Maximum sessions to return (default 20).",
       "a whole number: the most sessions to return, 1 to 200 (default 20)", &ListSessionsParams::limit},
      {"offset", "Number of sessions to skip, for paging through history (default 0).",
       "a whole number: the sessions to skip, 0 or more (default 0)", &ListSessionsParams::offset},
  }};
  return fields;
}

// session_id is a plain integer and therefore required; max_chars is optional. get_transcript
// applies the 24000 and the floor of 200.
const std::array<Field<GetTranscriptParams>, 2>& GetTranscriptParams::fields() {
  static const std::array<Field<GetTranscriptParams>, 2> fields{{
      {"session_id",
       "The session to read — ids come from search_knowledge, list_sessions,\nor recent_meetings results.",
       "a whole number: the id of a session, as search_knowledge, list_sessions and recent_meetings give them",
       &GetTranscriptParams::session_id},
      {"max_chars",
       "Maximum characters to return (default 24000). Longer transcripts keep\ntheir head and tail with an omission "
       "marker in the middle.",
       "a whole number: the most characters to return, 200 or more (default 24000)", &GetTranscriptParams::max_chars},
  }};
  return fields;
}

// A limit outside 1 to 100 is not refused: recent_meetings clamps it, so 0 becomes 1 and 500
// becomes 100.
const std::array<Field<RecentMeetingsParams>, 1>& RecentMeetingsParams::fields() {
  static const std::array<Field<RecentMeetingsParams>, 1> fields{{
      {"limit", "Maximum meetings to return, newest first (default 5).",
       "a whole number: the most meetings to return, 1 to 100 (default 5)", &RecentMeetingsParams::limit},
  }};
  return fields;
}

// Being required means only that query must be present as text; search_knowledge itself turns away
// a blank one.
const std::array<Field<SearchParams>, 4>& SearchParams::fields() {
  static const std::array<Field<SearchParams>, 4> fields{{
      {"query",
       "What to look for — a topic, phrase, decision, or name. Hybrid search:\nkeyword (BM25) fused with semantic "
       "similarity, so natural-language\nquestions work as well as exact phrases.",
       "a text: what to look for", &SearchParams::query},
      {"project",
       "Restrict hits to one project, matched case-insensitively against\nproject names (see list_projects). Omit to "
       "search everything.",
       kProjectWanted, &SearchParams::project},
      {"kind",
       "Restrict to one session kind: \"meeting\" (recorded, speaker-attributed\nmeetings) or \"dictation\" (short "
       "voice notes). Omit for both.",
       kKindWanted, &SearchParams::kind},
      {"limit", "Maximum hits to return (default 8, max 25).",
       "a whole number: the most hits to return, 1 to 25 (default 8)", &SearchParams::limit},
  }};
  return fields;
}

Json empty_input_schema() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

// Success with nullopt means no filter. The error is a finished tool result, which the caller
// returns as its answer.
std::expected<std::optional<std::string>, Json> validate_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  const std::string_view trimmed = vesk_core::knowledge::trim_white_space(*kind);
  // A blank text counts as no filter, like an absent one.
  if (trimmed.empty()) return std::nullopt;
  // The lowered form is also what is returned, so the store gets "meeting" for " Meeting ".
  std::string lowered = ascii_lower(trimmed);
  if (lowered == "meeting" || lowered == "dictation") return lowered;
  return std::unexpected(
      text_error("invalid kind \"" + lowered + "\" — use \"meeting\" or \"dictation\" (or omit the filter)"));
}

}  // namespace vesk_mcp::server
