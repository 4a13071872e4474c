#pragma once
// Reading the members of the library's JSON records. A missing member or a value of the
// wrong kind throws the JSON reader's own error with the member's name in front.
// Numbers are stricter than the reader's plain conversion: a boolean is not a number,
// and an integer member takes only a number without a fractional part.
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/system/JsonDepth.hpp"

namespace corvane::JsonFields {

namespace detail {

template <typename T>
constexpr bool isNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <typename T>
struct IsNumberList : std::false_type {};
template <typename T>
struct IsNumberList<std::vector<T>> : std::bool_constant<isNumber<T>> {};

template <typename T>
T decode(const nlohmann::json& value) {
  if constexpr (isNumber<T>) {
    if (!value.is_number()) {
      throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                               &value);
    }
    if constexpr (std::is_integral_v<T>) {
      if (value.is_number_float() && std::trunc(value.get<double>()) != value.get<double>()) {
        throw nlohmann::json::type_error::create(302, "number is not an integer", &value);
      }
    }
    return value.get<T>();
  } else if constexpr (IsNumberList<T>::value) {
    if (!value.is_array()) {
      throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(),
                                               &value);
    }
    T result;
    result.reserve(value.size());
    for (const nlohmann::json& element : value) result.push_back(decode<typename T::value_type>(element));
    return result;
  } else {
    return value.get<T>();
  }
}

}  // namespace detail

template <typename T>
T required(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + object.type_name(),
                                             &object);
  }
  auto found = object.find(name);
  if (found == object.end()) {
    throw nlohmann::json::out_of_range::create(403, std::string("key '") + name + "' not found", &object);
  }
  try {
    return detail::decode<T>(*found);
  } catch (const nlohmann::json::type_error& error) {
    throw nlohmann::json::type_error::create(302, std::string("member '") + name + "': " + error.what(), &object);
  }
}

// Nothing for a missing member or null.
template <typename T>
std::optional<T> optional(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return required<T>(object, name);
}

// A whole document from outside the library (a user's file, a downloaded one). Throws
// the reader's parse error when the text is not JSON (as the reader tells it, where and
// what it met), nests deeper than `maxDepth` (the platform's limit for outside JSON
// unless the document's kind nests less), holds more than `maxValues` values or a string
// or number longer than `maxScalarBytes` (reading stops there: a document of a known
// kind bounds its work by what that kind holds). A document refused is not read again.
inline nlohmann::json parseDocument(std::string_view text,
                                    std::size_t maxValues = platform::system::kUnlimitedJsonValues,
                                    int maxDepth = platform::system::kMaxJsonDepth,
                                    std::size_t maxScalarBytes = platform::system::kUnlimitedJsonScalarBytes) {
  auto read = platform::system::readJsonWithinDepth<nlohmann::json>(text, false, maxValues, maxDepth, maxScalarBytes);
  const auto refused = [](const std::string& why) {
    return nlohmann::json::parse_error::create(101, 0, "JSON " + why, nullptr);
  };
  switch (read.outcome) {
    case platform::system::JsonReadOutcome::parsed:
      return std::move(read.value);
    case platform::system::JsonReadOutcome::tooDeep:
      throw refused(platform::system::jsonTooDeepText(maxDepth));
    case platform::system::JsonReadOutcome::tooManyValues:
      throw refused("holds more than " + std::to_string(maxValues) + " values");
    case platform::system::JsonReadOutcome::scalarTooLong:
      throw refused("holds a string or number longer than " + std::to_string(maxScalarBytes) + " bytes");
    case platform::system::JsonReadOutcome::invalid:
    case platform::system::JsonReadOutcome::numberTooLarge:
      break;
  }
  std::rethrow_exception(read.fault);
}

}  // namespace corvane::JsonFields
