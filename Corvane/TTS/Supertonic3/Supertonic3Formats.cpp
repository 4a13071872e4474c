/*
 * Converts the engine's settings between typed values and their external text: the JSON
 * configuration, the quantization names, the estimator's download variant and the voice names.
 * Reading is strict, so an unknown name gives no value and a bad configuration throws. Lookups by
 * name walk the list of cases and compare with the same function that writes the name, which keeps
 * the two directions in step.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3Formats.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace corvane {

namespace {

// Reads the number as long long and checks the range before narrowing, so a large value is refused
// rather than wrapped. With a limit of 65536, the value 65537 throws "must be between 1 and 65536,
// got 65537".
int boundedPositive(const nlohmann::json& object, const char* name, int largest) {
  const auto value = JsonFields::required<long long>(object, name);
  if (value < 1 || value > largest)
    throw std::runtime_error(std::string("'") + name + "' must be between 1 and " + std::to_string(largest) + ", got " +
                             std::to_string(value));
  return static_cast<int>(value);
}

}  // namespace

Supertonic3Config Supertonic3Config::defaults() {
  return {{Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
          {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim}};
}

// At the upper bounds a latent frame covers 65536 × 1024 = 67,108,864 samples, which still fits a
// 32-bit int.
Supertonic3Config Supertonic3Config::decode(std::string_view json) {
  try {
    const nlohmann::json document = JsonFields::parseDocument(json);
    const auto ae = JsonFields::required<nlohmann::json>(document, "ae");
    const auto ttl = JsonFields::required<nlohmann::json>(document, "ttl");
    // Bounds far above any real model that keep every size the engine derives in range.
    return {{boundedPositive(ae, "sample_rate", 1'000'000), boundedPositive(ae, "base_chunk_size", 65536)},
            {boundedPositive(ttl, "chunk_compress_factor", 1024), boundedPositive(ttl, "latent_dim", 4096)}};
  } catch (const nlohmann::json::exception& error) {
    // The JSON library's exceptions do not derive from std::runtime_error, so they are rethrown as
    // one. The range errors of boundedPositive already have that type and pass through unchanged.
    throw std::runtime_error(error.what());
  }
}

// Writes the same nesting and key names that decode reads, so the two must change together.
std::string Supertonic3Config::encode() const {
  const nlohmann::json document{
      {"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
      {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
  return document.dump();
}

namespace Supertonic3QuantizationInfo {

std::string_view rawValue(Supertonic3Quantization quantization) {
  switch (quantization) {
    case Supertonic3Quantization::int8:
      return "int8";
    case Supertonic3Quantization::int6:
      return "int6";
    case Supertonic3Quantization::int4:
      return "int4";
  }
  // Reached only by a value outside the enumerators, for example one made by a cast.
  return "int4";
}

std::optional<Supertonic3Quantization> fromRawValue(std::string_view raw) {
  for (const Supertonic3Quantization quantization : allCases())
    if (rawValue(quantization) == raw) return quantization;
  return std::nullopt;
}

const std::vector<Supertonic3Quantization>& allCases() {
  static const std::vector<Supertonic3Quantization> cases{Supertonic3Quantization::int8, Supertonic3Quantization::int6,
                                                          Supertonic3Quantization::int4};
  return cases;
}

}  // namespace Supertonic3QuantizationInfo

// For int8 this gives "dyn-int8" or "ane-int8". The half-precision kind leaves the switch and
// returns no variant.
std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
  const std::string q(Supertonic3QuantizationInfo::rawValue(quantization));
  switch (kind) {
    case Kind::dynamic:
      return "dyn-" + q;
    case Kind::aneBucketed:
      return "ane-" + q;
    case Kind::fp16Dynamic:
      break;
  }
  return std::nullopt;
}

// Quantization has no meaning for fp16Dynamic, so two such values are equal even when that field
// differs.
bool Supertonic3VectorEstimator::operator==(const Supertonic3VectorEstimator& other) const {
  if (kind != other.kind) return false;
  return kind == Kind::fp16Dynamic || quantization == other.quantization;
}

const std::vector<Supertonic3Voice>& Supertonic3Voice::allCases() {
  static const std::vector<Supertonic3Voice> cases{f1, f2, f3, f4, f5, m1, m2, m3, m4, m5};
  return cases;
}

// Depends on the enumerator order, five F voices and then five M voices. For m3 the index is 7,
// which gives 'M' and 7 % 5 + 1 = 3. Reordering or inserting cases would change the names and the
// style file paths.
std::string Supertonic3Voice::rawValue() const {
  const int index = static_cast<int>(value_);
  return std::string(1, index < 5 ? 'F' : 'M') + std::to_string(index % 5 + 1);
}

std::optional<Supertonic3Voice> Supertonic3Voice::fromRawValue(std::string_view raw) {
  for (const Supertonic3Voice voice : allCases())
    if (voice.rawValue() == raw) return voice;
  return std::nullopt;
}

std::optional<Supertonic3Voice> Supertonic3Voice::fromName(std::string_view name) {
  return fromRawValue(IcuStrings::uppercased(name));
}

std::string Supertonic3Voice::fileName() const { return "voice_styles/" + rawValue() + ".json"; }

}  // namespace corvane
