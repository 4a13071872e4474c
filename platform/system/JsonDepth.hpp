#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::system {

// How deep JSON that comes from outside the program (protocol requests, other
// programs' configuration files, the preferences file) may nest. Parsing is
// iterative, but copying, comparing, writing and freeing a value recurse once per
// level: a line nested tens of thousands of levels deep would overflow the stack
// long after it was read. Real documents of these kinds nest a handful of levels.
inline constexpr int kMaxJsonDepth = 128;

// "nested deeper than 128 levels", for the refusals of each reader.
std::string jsonTooDeepText();

enum class JsonReadOutcome { parsed, invalid, tooDeep };

template <class Json>
struct JsonRead {
  JsonReadOutcome outcome;
  // parsed: the document. tooDeep: well-formed, but with every array and object
  // beyond the limit left out, so that what sits near the top (a request's id)
  // can still be read. invalid (not JSON at all): null.
  Json value;
};

// Reads one JSON document from outside; never throws. `allowComments` skips // and
// /* */ comments (configuration files that allow them).
template <class Json>
JsonRead<Json> readJsonWithinDepth(std::string_view text, bool allowComments = false) {
  bool tooDeep = false;
  // The depth handed to the callback counts the containers around the one that
  // starts; a container refused here is never built, nor is anything inside it.
  auto withinDepth = [&tooDeep](int depth, nlohmann::detail::parse_event_t event, Json&) {
    const bool opens =
        event == nlohmann::detail::parse_event_t::object_start || event == nlohmann::detail::parse_event_t::array_start;
    if (opens && depth >= kMaxJsonDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  Json value = Json::parse(text, withinDepth, false, allowComments);
  if (value.is_discarded()) return {JsonReadOutcome::invalid, Json()};
  return {tooDeep ? JsonReadOutcome::tooDeep : JsonReadOutcome::parsed, std::move(value)};
}

}  // namespace platform::system
