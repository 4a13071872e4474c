/*
 * Answers questions about a streaming variant from two sources: a table indexed by the enumerator
 * holds its names, repository and family, while three switches give the chunk geometry of one
 * engine family each. createManager asks those switches in turn and builds the engine belonging to
 * the first that answers, with the offline unified variant as the remainder. Text lookups run the
 * other way, by comparing against the same strings the table or the family function hands out, so
 * names are spelled in one place. Nothing here loads a model; the tables are built on first use
 * and stay unchanged.
 */
#include "Corvane/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace corvane {

namespace {

using Family = StreamingModelVariant::EngineFamily;

struct VariantRow {
  std::string rawValue;
  std::string displayName;
  Family family;
  Repo repo;
};

// Row order must equal the declaration order of StreamingModelVariant::Case, because rowOf uses
// the enumerator's number as the index: nemotron2240ms is enumerator 3 and so reads the fourth
// row. A variant inserted in the enum but not at the same place here would shift the names and
// repositories of those after it. The table is static, so the string references that rawValue()
// and displayName() return stay valid after the call.
const std::vector<VariantRow>& variantRows() {
  static const std::vector<VariantRow> rows{
      {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Family::parakeetEou, Repo::parakeetEou160},
      {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Family::parakeetEou, Repo::parakeetEou320},
      {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Family::parakeetEou, Repo::parakeetEou1280},
      {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", Family::nemotron, Repo::nemotronStreaming2240},
      {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", Family::nemotron, Repo::nemotronStreaming1120},
      {"nemotron-560ms", "Nemotron 0.6B (560ms)", Family::nemotron, Repo::nemotronStreaming560},
      {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", Family::parakeetUnified, Repo::parakeetUnified},
      {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", Family::parakeetUnified, Repo::parakeetUnified},
      {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Family::parakeetUnified, Repo::parakeetUnified},
      {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Family::parakeetUnified, Repo::parakeetUnified},
      {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", Family::parakeetUnified,
       Repo::parakeetUnified},
  };
  return rows;
}

// The index is not bounds-checked, so a new enumerator needs its row before it is used.
const VariantRow& rowOf(StreamingModelVariant::Case value) { return variantRows()[static_cast<std::size_t>(value)]; }

// Left 70 frames, 16 kHz, 80 ms frames, 128 mels, a 2 × 640 LSTM, blank 1024, at most 10
// tokens a frame; the chunk and look-ahead frames are the variant's.
UnifiedConfig unifiedGeometry(int64_t chunkFrames, int64_t rightFrames) {
  return {.chunkFrames = chunkFrames, .rightFrames = rightFrames};
}

}  // namespace

// A linear search over allCases(), so a variant left out of that list cannot be found by name even
// if it has a table row.
std::optional<StreamingModelVariant> StreamingModelVariant::fromRawValue(std::string_view rawValue) {
  for (const StreamingModelVariant& variant : allCases())
    if (variant.rawValue() == rawValue) return variant;
  return std::nullopt;
}

const std::vector<StreamingModelVariant>& StreamingModelVariant::allCases() {
  // Listed by hand apart from variantRows(); a new variant has to be added to both.
  static const std::vector<StreamingModelVariant> cases{
      parakeetEou160ms,     parakeetEou320ms,     parakeetEou1280ms,        nemotron2240ms,
      nemotron1120ms,       nemotron560ms,        parakeetUnified2080ms,    parakeetUnified1120ms,
      parakeetUnified320ms, parakeetUnified640ms, parakeetUnifiedOffline15s};
  return cases;
}

const std::string& StreamingModelVariant::rawValue() const { return rowOf(value_).rawValue; }
const std::string& StreamingModelVariant::displayName() const { return rowOf(value_).displayName; }
Repo StreamingModelVariant::repo() const { return rowOf(value_).repo; }
StreamingModelVariant::EngineFamily StreamingModelVariant::engineFamily() const { return rowOf(value_).family; }

std::optional<StreamingChunkSize> StreamingModelVariant::eouChunkSize() const {
  switch (value_) {
    case Case::parakeetEou160ms:
      return StreamingChunkSize::ms160;
    case Case::parakeetEou320ms:
      return StreamingChunkSize::ms320;
    case Case::parakeetEou1280ms:
      return StreamingChunkSize::ms1280;
    // The other families have no end-of-utterance chunk size; createManager relies on the empty
    // result to go on to the next family.
    default:
      return std::nullopt;
  }
}

std::optional<NemotronChunkSize> StreamingModelVariant::nemotronChunkSize() const {
  switch (value_) {
    case Case::nemotron2240ms:
      return NemotronChunkSize::ms2240;
    case Case::nemotron1120ms:
      return NemotronChunkSize::ms1120;
    case Case::nemotron560ms:
      return NemotronChunkSize::ms560;
    default:
      return std::nullopt;
  }
}

// The variant's milliseconds are the chunk plus look-ahead frames at 80 ms each: 13 + 13 frames
// give 2080 ms, 7 + 7 give 1120 ms, 2 + 2 give 320 ms and 7 + 1 give 640 ms.
std::optional<UnifiedConfig> StreamingModelVariant::unifiedConfig() const {
  switch (value_) {
    case Case::parakeetUnified2080ms:
      return unifiedGeometry(13, 13);
    case Case::parakeetUnified1120ms:
      return unifiedGeometry(7, 7);
    case Case::parakeetUnified320ms:
      return unifiedGeometry(2, 2);
    case Case::parakeetUnified640ms:
      return unifiedGeometry(7, 1);
    // Also taken by the offline unified variant, although it belongs to the unified family;
    // createManager then builds the batch engine for it.
    default:
      return std::nullopt;
  }
}

std::shared_ptr<StreamingAsrManager> StreamingModelVariant::createManager(
    std::optional<platform::ml::MLModelConfiguration> configuration) const {
  // One configuration for whichever engine: built here when none is given, so that no
  // engine falls back to its own default.
  const platform::ml::MLModelConfiguration chosen = configuration.value_or(platform::ml::MLModelConfiguration{});
  if (const auto chunkSize = eouChunkSize()) {
    // 1280 is the debounce in milliseconds, the same for the three chunk sizes, and false leaves
    // debug features off.
    return std::make_shared<StreamingEouAsrManager>(chosen, *chunkSize, 1280, false);
  }
  if (const auto chunkSize = nemotronChunkSize()) {
    return std::make_shared<StreamingNemotronAsrManager>(chosen, *chunkSize);
  }
  if (const auto geometry = unifiedConfig()) {
    return std::make_shared<StreamingUnifiedAsrManager>(chosen, *geometry, UnifiedEncoderPrecision::int8);
  }
  // Only parakeetUnifiedOffline15s gets here, since the ten other variants have matched one of the
  // three switches above. It receives the same 13 + 13 geometry as the 2080 ms variant, but in the
  // batch engine.
  return std::make_shared<UnifiedAsrManager>(chosen, unifiedGeometry(13, 13), UnifiedEncoderPrecision::int8);
}

std::string_view rawValue(StreamingModelVariant::EngineFamily family) {
  switch (family) {
    case Family::parakeetEou:
      return "parakeet-eou";
    case Family::nemotron:
      return "nemotron";
    case Family::parakeetUnified:
      // Leaves the switch for the return below it, so that the function returns a value on every
      // path.
      break;
  }
  return "parakeet-unified";
}

std::optional<StreamingModelVariant::EngineFamily> engineFamilyFromRawValue(std::string_view text) {
  // The families are listed by hand, so a new one must be added here as well as in rawValue() to
  // be readable from text.
  for (Family family : {Family::parakeetEou, Family::nemotron, Family::parakeetUnified})
    if (rawValue(family) == text) return family;
  return std::nullopt;
}

}  // namespace corvane
