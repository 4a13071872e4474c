#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace corvane {

// The starting point of the flow steps: Gaussian noise for the latent of each batch item,
// sized from the items' durations, and the mask of each item's own frames.
//
// Layout: value (item b, channel c, frame t) at (b × channels + c) × length + t; mask
// (b, t) at b × length + t.
namespace Supertonic3LatentSampler {

// Uniform floats in [0, 1).
using UniformSource = std::function<float()>;

struct Dims {
  int bsz = 0;
  int channels = 0;
  int length = 0;
};

struct NoisyLatent {
  std::vector<float> noisyLatent;
  std::vector<float> latentMask;
  Dims dims;
};

// From the system's random source when no seed is given; the same seed gives the same
// sequence on every machine.
UniformSource uniformSource(std::optional<std::uint64_t> seed = std::nullopt);

// length = the frames of baseChunkSize × chunkCompress samples that cover the longest
// duration; channels = latentDim × chunkCompress. Each value is a Box–Muller draw from two
// uniform draws (the first lifted to at least 0.0001); frames beyond an item's own length
// are 0. Throws Supertonic3Error.inferenceFailed ("latent_sampler") when a size is not
// positive or a duration is negative or not finite, or the latent would not fit memory
// sizes (the configuration is read from a file).
NoisyLatent sampleNoisyLatent(std::span<const float> durations, int sampleRate, int baseChunkSize, int chunkCompress,
                              int latentDim, const UniformSource& rng = uniformSource());

// lengths.size() × maxLen: 1 below min(length, maxLen) in each row, 0 after.
std::vector<float> mask(std::span<const int> lengths, int maxLen);

}  // namespace Supertonic3LatentSampler

// Between flat lists of numbers and model arrays.
namespace Supertonic3MultiArray {

// Throw Supertonic3Error.invalidTensorShape ("makeFloat32" / "makeInt32", expected
// "<product> (shape [a, b])", got "<count>") when the count differs from the shape's
// product.
std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                        const std::vector<std::int64_t>& shape);
std::shared_ptr<platform::ml::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                      const std::vector<std::int64_t>& shape);
// Every element as a float, in row-major order, whatever the element type.
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

}  // namespace Supertonic3MultiArray

}  // namespace corvane
