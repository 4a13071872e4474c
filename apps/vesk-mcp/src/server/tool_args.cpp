#include "apps/vesk-mcp/src/server/tool_args.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "apps/vesk-mcp/src/server/tool_result.hpp"
#include "apps/vesk-mcp/src/text.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_mcp::server {
namespace detail {
namespace {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "null";
  }
}

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return std::unexpected("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

std::unexpected<std::string> invalid_value(const Json& value, std::string_view expected) {
  return std::unexpected("invalid value: " + describe(value) + ", expected " + std::string(expected));
}

// A number written with a fraction that is zero (3.0, 1e2) is that integer, as JSON Schema's
// "integer" takes it: clients that hold every number as a float send counts so. Only where the
// float holds the integer exactly (up to 2^53); 3.5 stays refused.
std::optional<std::int64_t> whole_number(const Json& value) {
  if (!value.is_number_float()) return std::nullopt;
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  const double number = value.get<double>();
  if (std::trunc(number) != number || std::fabs(number) > kExactLimit) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

}  // namespace

std::expected<void, std::string> read_value(const Json& value, FieldType type, void* target) {
  switch (type) {
    case FieldType::optional_text:
      if (value.is_null()) return {};
      if (!value.is_string()) return invalid_type(value, "a string");
      *static_cast<std::optional<std::string>*>(target) = value.get<std::string>();
      return {};
    case FieldType::text:
      if (!value.is_string()) return invalid_type(value, "a string");
      *static_cast<std::string*>(target) = value.get<std::string>();
      return {};
    case FieldType::int64:
      if (const auto whole = whole_number(value)) {
        *static_cast<std::int64_t*>(target) = *whole;
        return {};
      }
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        *static_cast<std::int64_t*>(target) = value.get<std::int64_t>();
        return {};
      }
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return invalid_value(value, "i64");
        }
        *static_cast<std::int64_t*>(target) = value.get<std::int64_t>();
        return {};
      }
      return invalid_type(value, "i64");
    case FieldType::optional_uint32:
      if (value.is_null()) return {};
      if (const auto whole = whole_number(value)) {
        if (*whole < 0 || *whole > std::numeric_limits<std::uint32_t>::max()) return invalid_value(value, "u32");
        *static_cast<std::optional<std::uint32_t>*>(target) = static_cast<std::uint32_t>(*whole);
        return {};
      }
      if (!value.is_number_integer()) return invalid_type(value, "u32");
      if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
                                     : value.get<std::int64_t>() < 0) {
        return invalid_value(value, "u32");
      }
      *static_cast<std::optional<std::uint32_t>*>(target) = value.get<std::uint32_t>();
      return {};
  }
  return {};
}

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
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace detail

const std::array<Field<ListSessionsParams>, 4>& ListSessionsParams::fields() {
  static const std::array<Field<ListSessionsParams>, 4> fields{{
      {"kind", "Filter by session kind: \"meeting\" or \"dictation\". Omit for both.", &ListSessionsParams::kind},
      {"project", "Filter by project name, matched case-insensitively (see list_projects).",
       &ListSessionsParams::project},
      {"limit", "Maximum sessions to return (default 20).", &ListSessionsParams::limit},
      {"offset", "Number of sessions to skip, for paging through history (default 0).", &ListSessionsParams::offset},
  }};
  return fields;
}

const std::array<Field<GetTranscriptParams>, 2>& GetTranscriptParams::fields() {
  static const std::array<Field<GetTranscriptParams>, 2> fields{{
      {"session_id",
       "The session to read — ids come from search_knowledge, list_sessions,\nor recent_meetings results.",
       &GetTranscriptParams::session_id},
      {"max_chars",
       "Maximum characters to return (default 24000). Longer transcripts keep\ntheir head and tail with an omission "
       "marker in the middle.",
       &GetTranscriptParams::max_chars},
  }};
  return fields;
}

const std::array<Field<RecentMeetingsParams>, 1>& RecentMeetingsParams::fields() {
  static const std::array<Field<RecentMeetingsParams>, 1> fields{{
      {"limit", "Maximum meetings to return, newest first (default 5).", &RecentMeetingsParams::limit},
  }};
  return fields;
}

const std::array<Field<SearchParams>, 4>& SearchParams::fields() {
  static const std::array<Field<SearchParams>, 4> fields{{
      {"query",
       "What to look for — a topic, phrase, decision, or name. Hybrid search:\nkeyword (BM25) fused with semantic "
       "similarity, so natural-language\nquestions work as well as exact phrases.",
       &SearchParams::query},
      {"project",
       "Restrict hits to one project, matched case-insensitively against\nproject names (see list_projects). Omit to "
       "search everything.",
       &SearchParams::project},
      {"kind",
       "Restrict to one session kind: \"meeting\" (recorded, speaker-attributed\nmeetings) or \"dictation\" (short "
       "voice notes). Omit for both.",
       &SearchParams::kind},
      {"limit", "Maximum hits to return (default 8, max 25).", &SearchParams::limit},
  }};
  return fields;
}

Json empty_input_schema() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

std::expected<std::optional<std::string>, Json> validate_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  const std::string_view trimmed = vesk_core::knowledge::trim_white_space(*kind);
  if (trimmed.empty()) return std::nullopt;
  std::string lowered = ascii_lower(trimmed);
  if (lowered == "meeting" || lowered == "dictation") return lowered;
  return std::unexpected(
      text_error("invalid kind \"" + lowered + "\" — use \"meeting\" or \"dictation\" (or omit the filter)"));
}

}  // namespace vesk_mcp::server
