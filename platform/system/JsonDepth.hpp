#pragma once
#include <cstddef>
#include <limits>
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

// "nested deeper than 128 levels" (or the limit a reader sets), for the refusals of each
// reader.
std::string jsonTooDeepText(int maxDepth = kMaxJsonDepth);

enum class JsonReadOutcome { parsed, invalid, tooDeep, tooManyValues, numberTooLarge };

// No limit on the number of values a document holds.
inline constexpr std::size_t kUnlimitedJsonValues = std::numeric_limits<std::size_t>::max();

template <class Json>
struct JsonRead {
  JsonReadOutcome outcome;
  // parsed: the document. tooDeep: well-formed, but with every array and object
  // beyond the limit left out, so that what sits near the top (a request's id)
  // can still be read (null when reading then stopped at the value limit: the
  // first fault met is the one told). invalid (not JSON at all), tooManyValues and
  // numberTooLarge (well-formed, but a number beyond what a double holds, such as
  // 1e400): null.
  Json value;
};

// Reads one JSON document from outside; never throws. `allowComments` skips // and
// /* */ comments (configuration files that allow them). Arrays and objects nested
// deeper than `maxDepth` are left out. Past `maxValues` values (scalars, arrays and
// objects, those left out for their depth too) reading stops, whatever follows: each
// value costs tens of bytes however few characters it takes ("[]," makes an array),
// so a reader bounds their count by what its kind of document sensibly holds, and
// then the work and memory a document can cost are bounded too.
template <class Json>
JsonRead<Json> readJsonWithinDepth(std::string_view text, bool allowComments = false,
                                   std::size_t maxValues = kUnlimitedJsonValues, int maxDepth = kMaxJsonDepth) {
  struct ValueLimitReached {};
  bool tooDeep = false;
  std::size_t values = 0;
  // The depth handed to the callback counts the containers around the one that
  // starts; a container refused here is never built, nor is anything inside it.
  auto withinLimits = [&](int depth, nlohmann::detail::parse_event_t event, Json&) {
    using Event = nlohmann::detail::parse_event_t;
    const bool opens = event == Event::object_start || event == Event::array_start;
    if ((opens || event == Event::value) && ++values > maxValues) throw ValueLimitReached{};
    if (opens && depth >= maxDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text, withinLimits, true, allowComments);
  } catch (const ValueLimitReached&) {
    return {tooDeep ? JsonReadOutcome::tooDeep : JsonReadOutcome::tooManyValues, Json()};
  } catch (const nlohmann::detail::out_of_range&) {
    // The one range the reader checks as it reads: a number beyond a double.
    return {JsonReadOutcome::numberTooLarge, Json()};
  } catch (const nlohmann::detail::exception&) {
    return {JsonReadOutcome::invalid, Json()};
  }
  if (value.is_discarded()) return {JsonReadOutcome::invalid, Json()};
  return {tooDeep ? JsonReadOutcome::tooDeep : JsonReadOutcome::parsed, std::move(value)};
}

}  // namespace platform::system
