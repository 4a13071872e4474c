#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The catalogue of streaming models a caller picks from: each variant knows its name,
// repository, engine family and chunk geometry, and builds a ready-to-load engine behind
// the StreamingAsrManager contract:
//
//   auto engine = StreamingModelVariant::parakeetEou320ms.createManager();
//   engine->loadModels();
class StreamingModelVariant {
 public:
  enum class Case {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
  };
  enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

  constexpr StreamingModelVariant(Case value) : value_(value) {}
  static const StreamingModelVariant parakeetEou160ms, parakeetEou320ms, parakeetEou1280ms, nemotron2240ms,
      nemotron1120ms, nemotron560ms, parakeetUnified2080ms, parakeetUnified1120ms, parakeetUnified320ms,
      parakeetUnified640ms, parakeetUnifiedOffline15s;

  // An exact, case-sensitive match of a raw value ("parakeet-eou-160ms").
  static std::optional<StreamingModelVariant> fromRawValue(std::string_view rawValue);
  // In declaration order.
  static const std::vector<StreamingModelVariant>& allCases();

  Case value() const { return value_; }
  const std::string& rawValue() const;
  const std::string& displayName() const;
  Repo repo() const;
  EngineFamily engineFamily() const;
  // The end-of-utterance variants' chunk size.
  std::optional<StreamingChunkSize> eouChunkSize() const;
  // The Nemotron variants' chunk size.
  std::optional<NemotronChunkSize> nemotronChunkSize() const;
  // The streaming unified variants' geometry (none for the offline one).
  std::optional<UnifiedConfig> unifiedConfig() const;

  // A new engine, models not loaded, built with `configuration` or, without one, a
  // default configuration (all compute units); never fails.
  std::shared_ptr<StreamingAsrManager> createManager(
      std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt) const;

  bool operator==(const StreamingModelVariant& other) const { return value_ == other.value_; }

 private:
  Case value_;
};

inline constexpr StreamingModelVariant StreamingModelVariant::parakeetEou160ms{Case::parakeetEou160ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetEou320ms{Case::parakeetEou320ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetEou1280ms{Case::parakeetEou1280ms};
inline constexpr StreamingModelVariant StreamingModelVariant::nemotron2240ms{Case::nemotron2240ms};
inline constexpr StreamingModelVariant StreamingModelVariant::nemotron1120ms{Case::nemotron1120ms};
inline constexpr StreamingModelVariant StreamingModelVariant::nemotron560ms{Case::nemotron560ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnified2080ms{Case::parakeetUnified2080ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnified1120ms{Case::parakeetUnified1120ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnified320ms{Case::parakeetUnified320ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnified640ms{Case::parakeetUnified640ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnifiedOffline15s{
    Case::parakeetUnifiedOffline15s};

// "parakeet-eou", "nemotron", "parakeet-unified".
std::string_view rawValue(StreamingModelVariant::EngineFamily family);
std::optional<StreamingModelVariant::EngineFamily> engineFamilyFromRawValue(std::string_view rawValue);

}  // namespace corvane

// Variants hash by their raw value.
template <>
struct std::hash<corvane::StreamingModelVariant> {
  std::size_t operator()(const corvane::StreamingModelVariant& variant) const noexcept {
    return std::hash<std::string>()(variant.rawValue());
  }
};
