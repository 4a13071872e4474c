#include "Corvane/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Corvane/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"

namespace corvane {

namespace {

// chunk_size → chunkSize; a key without underscores stays as it is.
std::string camelCase(const std::string& key) {
  std::string result;
  bool upper = false;
  for (char c : key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    result += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return result;
}

#define CORVANE_LSEEND_FIELDS(FIELD)                                                                      \
  FIELD(chunkSize)                                                                                        \
  FIELD(frameDurationSeconds)                                                                             \
  FIELD(maxSpeakers)                                                                                      \
  FIELD(sampleRate) FIELD(maxNspks) FIELD(hopLength) FIELD(winLength) FIELD(nMels) FIELD(contextSize)     \
      FIELD(subsampling) FIELD(convDelay) FIELD(nUnits) FIELD(nHeads) FIELD(encNLayers) FIELD(decNLayers) \
          FIELD(convKernelSize)

}  // namespace

LSEENDMetadata LSEENDMetadata::fromJson(const std::string& json) {
  const nlohmann::json parsed = nlohmann::json::parse(json);
  nlohmann::json keyed = nlohmann::json::object();
  for (auto entry = parsed.begin(); entry != parsed.end(); ++entry) keyed[camelCase(entry.key())] = entry.value();
  LSEENDMetadata metadata;
#define CORVANE_READ(name) keyed.at(#name).get_to(metadata.name);
  CORVANE_LSEEND_FIELDS(CORVANE_READ)
#undef CORVANE_READ
  return metadata;
}

std::string LSEENDMetadata::toJson() const {
  nlohmann::json json;
#define CORVANE_WRITE(name) json[#name] = name;
  CORVANE_LSEEND_FIELDS(CORVANE_WRITE)
#undef CORVANE_WRITE
  return json.dump();
}

#undef CORVANE_LSEEND_FIELDS

void LSEENDMetadata::validate() const {
  const auto invalid = LSEENDError::initializationFailed;
  requireField(chunkSize >= 1, "chunkSize", "must be at least 1", invalid);
  requireField(std::isfinite(frameDurationSeconds) && frameDurationSeconds > 0, "frameDurationSeconds",
               "must be a positive number of seconds", invalid);
  requireField(maxSpeakers >= 1, "maxSpeakers", "must be at least 1", invalid);
  requireField(sampleRate >= 1, "sampleRate", "must be positive", invalid);
  requireField(maxNspks >= 1, "maxNspks", "must be at least 1", invalid);
  requireField(hopLength >= 1, "hopLength", "must be at least 1", invalid);
  requireField(winLength >= 1, "winLength", "must be at least 1", invalid);
  requireField(nMels >= 1, "nMels", "must be at least 1", invalid);
  requireField(subsampling >= 1, "subsampling", "must be at least 1", invalid);
  requireField(contextSize >= 0, "contextSize", "must not be negative", invalid);
  requireField(convDelay >= 0, "convDelay", "must not be negative", invalid);
  requireField(nHeads >= 1, "nHeads", "must be at least 1", invalid);
  requireField(nUnits >= nHeads, "nUnits", "must give every head a dimension", invalid);
  requireField(encNLayers >= 1, "encNLayers", "must be at least 1", invalid);
  requireField(decNLayers >= 1, "decNLayers", "must be at least 1", invalid);
  requireField(convKernelSize >= 1, "convKernelSize", "must be at least 1", invalid);
}

std::int64_t LSEENDMetadata::nFFT() const {
  if (winLength <= 0) return 0;
  std::int64_t size = 1;
  while (size < winLength) size *= 2;
  return size;
}

}  // namespace corvane
