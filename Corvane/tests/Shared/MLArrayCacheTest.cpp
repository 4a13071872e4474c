/*
 * Checks the pool of reusable ML arrays, the default model configuration and models directory, and
 * how reset fills arrays. Arrays are pooled by shape and data type: getArray takes one out or
 * makes a new one, and returnArray puts it back if its key has room. That room shrinks as keys are
 * added, so the cache tests depend on the exact order of calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/MLArrayCache.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

using namespace corvane;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;

TEST(MLArrayCache, ReturnedArraysComeBackZeroedLastInFirstOut) {
  MLArrayCache cache;
  auto first = cache.getArray({1, 5}, f32);
  auto second = cache.getArray({1, 5}, f32);
  // Leaves a non-zero value behind, so that the zeros found later prove the cache clears reused
  // arrays.
  first->reset(3);
  cache.returnArray(first);
  cache.returnArray(second);
  // The array returned last comes out first.
  EXPECT_EQ(cache.getArray({1, 5}, f32), second);
  auto again = cache.getArray({1, 5}, f32);
  EXPECT_EQ(again, first);
  for (std::int64_t i = 0; i < again->count(); ++i) EXPECT_EQ(again->value(i), 0.0);
  // The key's list is now empty: a new array.
  EXPECT_NE(cache.getArray({1, 5}, f32), first);
  // Another data type is another key.
  EXPECT_EQ(cache.getArray({1, 5}, MLMultiArrayDataType::float16)->dataType(), MLMultiArrayDataType::float16);
}

// The limit is 100 divided by the number of keys, rounded down: 1 at 100 keys, 0 at 101.
TEST(MLArrayCache, PerKeyLimitShrinksWithTheNumberOfKeys) {
  MLArrayCache cache;
  for (std::int64_t k = 1; k <= 100; ++k) cache.returnArray(cache.getArray({k}, f32));
  cache.returnArray(cache.getArray({1}, f32));  // 100 keys: limit 1, key {1} is full after this
  cache.returnArray(cache.getArray({2}, f32));
  // Taking this one empties the key, so the next call has to make a second array. Two then compete
  // for one place.
  auto extra = cache.getArray({1}, f32);
  cache.returnArray(cache.getArray({1}, f32));
  cache.returnArray(extra);  // dropped: the key already holds one
  EXPECT_EQ(cache.pooledCount({1}, f32), 1u);
  cache.returnArray(cache.getArray({101}, f32));  // a 101st key while 100 exist: limit 1, pooled
  cache.returnArray(cache.getArray({102}, f32));  // 101 keys: limit 0, dropped
  EXPECT_EQ(cache.pooledCount({102}, f32), 0u);
  cache.clear();
  EXPECT_EQ(cache.pooledCount({1}, f32), 0u);
}

TEST(MLArrayCache, PrewarmFillsAndReplacesEachKey) {
  struct Case {
    std::size_t pairs;
    std::size_t each;
  };
  // Prewarming gives each key 100 / pairs arrays, at most 5: 100 / 3 = 33 is capped to 5, 100 / 25
  // gives 4, and 100 / 150 rounds down to 0.
  for (const Case c : {Case{1, 5}, Case{3, 5}, Case{25, 4}, Case{150, 0}}) {
    MLArrayCache cache;
    // Puts an array under a key that prewarm also fills, to show that the old list is replaced and
    // not added to.
    auto returned = cache.getArray({1}, f32);
    cache.returnArray(returned);
    std::vector<std::pair<Shape, MLMultiArrayDataType>> shapes;
    for (std::size_t k = 1; k <= c.pairs; ++k) shapes.emplace_back(Shape{static_cast<std::int64_t>(k)}, f32);
    cache.prewarm(shapes);
    EXPECT_EQ(cache.pooledCount({1}, f32), c.each) << c.pairs;
    EXPECT_EQ(cache.pooledCount({static_cast<std::int64_t>(c.pairs)}, f32), c.each) << c.pairs;
    if (c.each > 0) {
      EXPECT_NE(cache.getArray({1}, f32), returned);
    }
  }
  EXPECT_EQ(sharedMLArrayCache().maxCacheSize(), 100);
}

TEST(MLModelConfigurationUtils, ConfigurationAndModelsDirectory) {
  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
  EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);

  const char* home = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv gave.
  const std::string saved = home ? home : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(),
            std::filesystem::path("/home/someone/Library/Application Support/Corvane/Models"));
  EXPECT_EQ(
      MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou160),
      std::filesystem::path("/home/someone/Library/Application Support/Corvane/Models/parakeet-eou-streaming/160ms"));
  // Puts the environment back for later tests, removing HOME if it was not set before. The old
  // pointer is just tested for null here, not read.
  home ? setenv("HOME", saved.c_str(), 1) : unsetenv("HOME");
}

}  // namespace

namespace {

// Filling an array goes through its elements, so padded layouts are filled
// element for element and their padding stays as it was.
TEST(MLMultiArrayReset, FillsElementsOfPaddedFloatAndIntArraysOnly) {
  for (MLMultiArrayDataType type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::int32}) {
    auto padded = corvane::ANEMemoryUtils::createAlignedArray({2, 3}, type, true);  // strides [16, 1]
    padded->reset(1);
    for (std::int64_t i = 0; i < padded->count(); ++i) EXPECT_EQ(padded->value(i), 1.0);
    // Element 5 is row 1, column 2: 1 * 16 + 2 = 18. Counted without padding it would be 5.
    EXPECT_EQ(padded->storageOffset(5), 18);
  }
  auto half = corvane::ANEMemoryUtils::createAlignedArray({4}, MLMultiArrayDataType::float16, true);
  half->reset(1);
  // reset leaves a float16 array as it was, so the element still holds its initial zero.
  EXPECT_EQ(half->value(0), 0.0);
}

}  // namespace
