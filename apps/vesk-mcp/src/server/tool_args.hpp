#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/vesk-mcp/src/rpc/handler.hpp"

namespace vesk_mcp::server {

using rpc::Json;

// A member of an argument record: its JSON name, its schema description, what a value must
// be, as a refusal says it to a person ("a whole number: the most hits to return, 1 to 25"),
// and where it goes. Whether it is required follows from its type: the two plain types are
// required.
template <class Record>
struct Field {
  std::string_view name;
  std::string_view description;
  std::string_view wanted;
  std::variant<std::string Record::*, std::optional<std::string> Record::*, std::int64_t Record::*,
               std::optional<std::uint32_t> Record::*>
      member;
};

struct ListSessionsParams {
  std::optional<std::string> kind;
  std::optional<std::string> project;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  static const std::array<Field<ListSessionsParams>, 4>& fields();
};

struct GetTranscriptParams {
  std::int64_t session_id = 0;
  std::optional<std::uint32_t> max_chars;
  static const std::array<Field<GetTranscriptParams>, 2>& fields();
};

struct RecentMeetingsParams {
  std::optional<std::uint32_t> limit;
  static const std::array<Field<RecentMeetingsParams>, 1>& fields();
};

struct SearchParams {
  std::string query;
  std::optional<std::string> project;
  std::optional<std::string> kind;
  std::optional<std::uint32_t> limit;
  static const std::array<Field<SearchParams>, 4>& fields();
};

namespace detail {
enum class FieldType { text, optional_text, int64, optional_uint32 };
// Reads one member's value; the error says what the value must be and what it was.
std::expected<void, std::string> read_value(const Json& value, FieldType type, void* target);
Json field_schema(FieldType type, std::string_view description);
Json object_schema(Json properties, Json required);
}  // namespace detail

// The arguments object read into the record: members matched by exact name, unknown ones
// ignored, null counting as absent for optional members; an integer may come as a string of
// digits, as some clients send every form field ("2"). The error is worded for a person:
// "limit must be a whole number: the most hits to return, 1 to 25 (default 8), not "two"".
template <class Record>
std::expected<Record, std::string> read_arguments(const Json& arguments) {
  Record record{};
  for (const Field<Record>& field : Record::fields()) {
    const auto found = arguments.find(field.name);
    const auto type = static_cast<detail::FieldType>(field.member.index());
    const bool required = type == detail::FieldType::text || type == detail::FieldType::int64;
    if (found == arguments.end()) {
      if (required) {
        return std::unexpected(std::string(field.name) + " is missing: it must be " + std::string(field.wanted));
      }
      continue;
    }
    void* target = std::visit([&](auto member) -> void* { return &(record.*member); }, field.member);
    if (auto read = detail::read_value(*found, type, target); !read) {
      return std::unexpected(std::string(field.name) + " must be " + std::string(field.wanted) + ", not " +
                             read.error());
    }
  }
  return record;
}

// The JSON Schema (draft 2020-12) that the tool list publishes for the record.
template <class Record>
Json input_schema() {
  Json properties = Json::object();
  Json required = Json::array();
  for (const Field<Record>& field : Record::fields()) {
    const auto type = static_cast<detail::FieldType>(field.member.index());
    properties[std::string(field.name)] = detail::field_schema(type, field.description);
    if (type == detail::FieldType::text || type == detail::FieldType::int64) required.push_back(field.name);
  }
  return detail::object_schema(std::move(properties), std::move(required));
}

// The schema of a tool without arguments.
Json empty_input_schema();

// The session-kind filter: none, "meeting" or "dictation"; anything else is refused with a
// tool result.
std::expected<std::optional<std::string>, Json> validate_kind(const std::optional<std::string>& kind);

}  // namespace vesk_mcp::server
