#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The model configuration "tts.json":
//   {"ae": {"sample_rate": 44100, "base_chunk_size": 512},
//    "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}}
// All four numbers are required; other keys are ignored.
struct Supertonic3Config {
  struct AEConfig {
    int sampleRate = 0;
    int baseChunkSize = 0;
    bool operator==(const AEConfig&) const = default;
  };
  struct TTLConfig {
    int chunkCompressFactor = 0;
    int latentDim = 0;
    bool operator==(const TTLConfig&) const = default;
  };
  AEConfig ae;
  TTLConfig ttl;
  bool operator==(const Supertonic3Config&) const = default;

  // 44100, 512, 6, 24: the constants.
  static Supertonic3Config defaults();
  // Throws std::runtime_error (with the JSON reader's account) when the text is not such
  // an object, or when a number is not a whole positive number within the engine's
  // bounds: the sampler divides by the chunk size and sizes arrays from these numbers.
  static Supertonic3Config decode(std::string_view json);
  std::string encode() const;
};

enum class Supertonic3Quantization { int8, int6, int4 };

namespace Supertonic3QuantizationInfo {
std::string_view rawValue(Supertonic3Quantization quantization);
std::optional<Supertonic3Quantization> fromRawValue(std::string_view raw);
const std::vector<Supertonic3Quantization>& allCases();
}  // namespace Supertonic3QuantizationInfo

// Which vector-estimator model runs the flow steps.
struct Supertonic3VectorEstimator {
  enum class Kind {
    dynamic,      // one quantized model of any latent length
    aneBucketed,  // quantized models of fixed latent lengths (128, 256, 512)
    fp16Dynamic,  // one half-precision model of any latent length
  };
  Kind kind = Kind::aneBucketed;
  Supertonic3Quantization quantization = Supertonic3Quantization::int4;  // not part of fp16Dynamic

  static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
  static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
  static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
  // aneBucketed with int4.
  static Supertonic3VectorEstimator default_() { return aneBucketed(Supertonic3Quantization::int4); }

  // "dyn-<q>", "ane-<q>", or none for fp16Dynamic: the variant of the file table and downloads.
  std::optional<std::string> downloadVariant() const;
  bool operator==(const Supertonic3VectorEstimator& other) const;
};

// The ten preset voices; raw values are upper case ("F1" ... "M5").
class Supertonic3Voice {
 public:
  enum class Case { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };
  constexpr Supertonic3Voice(Case value) : value_(value) {}

  static constexpr Case f1 = Case::f1, f2 = Case::f2, f3 = Case::f3, f4 = Case::f4, f5 = Case::f5;
  static constexpr Case m1 = Case::m1, m2 = Case::m2, m3 = Case::m3, m4 = Case::m4, m5 = Case::m5;
  static Supertonic3Voice default_() { return m1; }
  static const std::vector<Supertonic3Voice>& allCases();
  // Exact raw value ("M3").
  static std::optional<Supertonic3Voice> fromRawValue(std::string_view raw);
  // Any case ("m3" too).
  static std::optional<Supertonic3Voice> fromName(std::string_view name);

  std::string rawValue() const;
  // "voice_styles/<raw value>.json", relative to the repository folder.
  std::string fileName() const;
  Case value() const { return value_; }
  bool operator==(const Supertonic3Voice&) const = default;

 private:
  Case value_;
};

}  // namespace corvane
