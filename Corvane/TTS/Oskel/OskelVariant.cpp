/*
 * Maps the two engine sizes to their names and repositories, with allCases as the list that
 * fromRawValue searches.
 */
#include "Corvane/TTS/Oskel/OskelVariant.hpp"

namespace corvane {

std::optional<OskelVariant> OskelVariant::fromRawValue(std::string_view text) {
  for (const OskelVariant& variant : allCases())
    if (variant.rawValue() == text) return variant;
  return std::nullopt;
}

const std::vector<OskelVariant>& OskelVariant::allCases() {
  static const std::vector<OskelVariant> cases{micro, nano};
  return cases;
}

// A further Case would take the nano branch here and in repo.
std::string_view OskelVariant::rawValue() const { return value_ == Case::micro ? "micro" : "nano"; }

Repo OskelVariant::repo() const { return value_ == Case::micro ? Repo::oskelMicro : Repo::oskelNano; }

}  // namespace corvane
