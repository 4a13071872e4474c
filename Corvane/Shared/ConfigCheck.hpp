#pragma once
#include <string>
#include <string_view>

namespace corvane {

// One rule of a configuration record's `validate()`: unless `holds`, throws
// `error("<field> <rule>")`, where `error` makes the family's configuration case
// (`OfflineDiarizationError::invalidConfiguration`, say). Phrase `holds` so that NaN
// fails it: `value > 0`, never `!(value <= 0)`.
template <class MakeError>
void requireField(bool holds, std::string_view field, std::string_view rule, MakeError&& error) {
  if (!holds) throw error(std::string(field).append(" ").append(rule));
}

}  // namespace corvane
