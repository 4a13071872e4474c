#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Corvane/Shared/Download/Repo.hpp"

namespace corvane {

// The two sizes of the Oskel engine. Both use the same file names, frame buckets and
// symbols; they differ in their repository folder and the latent's channel count.
class OskelVariant {
 public:
  enum class Case { micro, nano };

  constexpr OskelVariant(Case value) : value_(value) {}

  // Exactly "micro" or "nano"; nothing for any other text.
  static std::optional<OskelVariant> fromRawValue(std::string_view text);
  // micro, nano.
  static const std::vector<OskelVariant>& allCases();

  constexpr Case value() const { return value_; }
  std::string_view rawValue() const;
  // The repository sub-folder: the raw value.
  std::string_view subdirectory() const { return rawValue(); }
  // Repo::oskelMicro or Repo::oskelNano.
  Repo repo() const;

  bool operator==(const OskelVariant& other) const { return value_ == other.value_; }

  static const OskelVariant micro, nano;

 private:
  Case value_;
};

inline constexpr OskelVariant OskelVariant::micro{Case::micro};
inline constexpr OskelVariant OskelVariant::nano{Case::nano};

}  // namespace corvane

template <>
struct std::hash<corvane::OskelVariant> {
  std::size_t operator()(const corvane::OskelVariant& variant) const noexcept {
    return std::hash<int>()(static_cast<int>(variant.value()));
  }
};
