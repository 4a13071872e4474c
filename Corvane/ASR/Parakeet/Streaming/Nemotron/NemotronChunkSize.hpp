#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/Repo.hpp"

namespace corvane {

// The chunk lengths in which the English Nemotron model is published, with their
// repositories. The raw value is the length in milliseconds.
class NemotronChunkSize {
 public:
  enum class Case { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

  constexpr NemotronChunkSize(Case value) : value_(value) {}
  static const NemotronChunkSize ms2240, ms1120, ms560;

  // 2240, 1120 and 560 exactly; nothing for any other number.
  static std::optional<NemotronChunkSize> fromRawValue(int rawValue);
  // ms2240, ms1120, ms560.
  static const std::vector<NemotronChunkSize>& allCases();

  Case value() const { return value_; }
  int rawValue() const { return static_cast<int>(value_); }
  Repo repo() const;
  // The folder inside the remote repository: "nemotron_coreml_<raw value>ms".
  std::string subdirectory() const;

  bool operator==(const NemotronChunkSize& other) const { return value_ == other.value_; }

 private:
  Case value_;
};

inline constexpr NemotronChunkSize NemotronChunkSize::ms2240{Case::ms2240};
inline constexpr NemotronChunkSize NemotronChunkSize::ms1120{Case::ms1120};
inline constexpr NemotronChunkSize NemotronChunkSize::ms560{Case::ms560};

}  // namespace corvane
