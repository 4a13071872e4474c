/*
 * Turns a model's JSON description into a metadata struct and back, and checks its numbers.
 * Reading and writing walk one shared field list, so a field missing from that list is neither
 * read nor written. Parsing does not look at ranges; they are checked by a separate validation
 * step, which has to run before the derived sizes can be relied on.
 */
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
    // An underscore is dropped and raises the next character: enc_n_layers becomes encNLayers. The
    // cast to unsigned char is needed because toupper is undefined for negative char values.
    result += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return result;
}

// Every field with its JSON name, for reading and for writing.
template <class Metadata, class Visit>
void forEachField(Metadata& m, Visit&& visit) {
  visit("chunkSize", m.chunkSize);
  visit("frameDurationSeconds", m.frameDurationSeconds);
  visit("maxSpeakers", m.maxSpeakers);
  visit("sampleRate", m.sampleRate);
  visit("maxNspks", m.maxNspks);
  visit("hopLength", m.hopLength);
  visit("winLength", m.winLength);
  visit("nMels", m.nMels);
  visit("contextSize", m.contextSize);
  visit("subsampling", m.subsampling);
  visit("convDelay", m.convDelay);
  visit("nUnits", m.nUnits);
  visit("nHeads", m.nHeads);
  visit("encNLayers", m.encNLayers);
  visit("decNLayers", m.decNLayers);
  visit("convKernelSize", m.convKernelSize);
}

}  // namespace

LSEENDMetadata LSEENDMetadata::fromJson(const std::string& json) {
  const nlohmann::json parsed = nlohmann::json::parse(json);
  nlohmann::json keyed = nlohmann::json::object();
  // Objects iterate in key order and 'S' sorts before '_', so if both chunkSize and chunk_size are
  // present, the snake-case value comes later and is kept.
  for (auto entry = parsed.begin(); entry != parsed.end(); ++entry) keyed[camelCase(entry.key())] = entry.value();
  LSEENDMetadata metadata;
  forEachField(metadata, [&](const char* name, auto& field) { keyed.at(name).get_to(field); });
  return metadata;
}

std::string LSEENDMetadata::toJson() const {
  nlohmann::json json;
  forEachField(*this, [&](const char* name, const auto& field) { json[name] = field; });
  return json.dump();
}

void LSEENDMetadata::validate() const {
  const auto invalid = LSEENDError::initializationFailed;
  requireField(chunkSize >= 1, "chunkSize", "must be at least 1", invalid);
  // The comparison alone would let infinity through, hence the finite test.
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
  // Keeps the integer division in headDim() at 1 or more: 256 units over 4 heads give 64, while 3
  // units over 4 heads would give 0.
  requireField(nUnits >= nHeads, "nUnits", "must give every head a dimension", invalid);
  requireField(encNLayers >= 1, "encNLayers", "must be at least 1", invalid);
  requireField(decNLayers >= 1, "decNLayers", "must be at least 1", invalid);
  requireField(convKernelSize >= 1, "convKernelSize", "must be at least 1", invalid);
}

std::int64_t LSEENDMetadata::nFFT() const {
  if (winLength <= 0) return 0;
  // Doubles from 1 until the window fits: 400 gives 512, and 512 stays 512.
  std::int64_t size = 1;
  while (size < winLength) size *= 2;
  return size;
}

}  // namespace corvane
