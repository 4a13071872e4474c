/*
 * Keeps header fields as a flat list that lookups scan from the front. Adding may leave several
 * fields of one name, and a lookup then returns the first.
 */
#include "platform/net/HttpTypes.hpp"

#include <strings.h>

#include <algorithm>

namespace platform::net {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  // Sizes are compared first because the views need not end in a null and strncasecmp is bounded
  // by one length.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string_view name, std::string value) {
  remove(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return sameName(field.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields_)
    if (sameName(fieldName, name)) return fieldValue;
  return std::nullopt;
}

}  // namespace platform::net
