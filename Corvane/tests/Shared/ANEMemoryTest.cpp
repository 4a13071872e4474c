/*
 * Pins down how padded multi-arrays are laid out and who may read or write which slot. Stride
 * calculation comes first, because the later tests rely on its rule that a row takes a multiple of
 * 16 elements. Views, float16 conversion and copies are then checked through logical indices, so a
 * mix-up between an element's position and its storage slot shows up as a wrong value.
 * ANEMemoryUtils and ANEMemoryOptimizer both create views but bound them differently, and each has
 * its own error type. The last test passes the arrays through feature providers and checks by
 * pointer that they are handed on, not copied.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "Corvane/Diarizer/Core/DiarizerError.hpp"
#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Kind = ANEMemoryUtils::ANEMemoryError::Kind;

namespace {

// Runs the body and turns the expected exception into a comparable kind. An exception of another
// type is not caught here and goes on to the test runner. When nothing is thrown, the non-fatal
// failure marks the test as failed whatever kind the caller compares with, so the returned value
// is just a filler.
Kind memoryErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ANEMemoryUtils::ANEMemoryError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no ANEMemoryError";
  return Kind::allocationFailed;
}

// The last axis has stride 1, its length is rounded up to a multiple of 16, and outer strides
// multiply up from there. For [2, 3, 257] the row becomes 272, and three rows give 816. A length
// that is already a multiple, such as 240000, gets no padding, while a last axis of 1 still takes
// 16 slots, as in [1, 10, 1]. A shape without axes has no strides.
TEST(ANEMemoryUtils, OptimalStrides) {
  const std::pair<Shape, Shape> cases[] = {
      {{2, 3, 257}, {816, 272, 1}}, {{1, 240000}, {240000, 1}},   {{640}, {1}},
      {{1, 257}, {272, 1}},         {{3, 16}, {16, 1}},           {{}, {}},
      {{1, 10, 1}, {160, 16, 1}},   {{5, 1, 640}, {640, 640, 1}},
  };
  for (const auto& [shape, strides] : cases) EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(shape), strides);
}

TEST(ANEMemoryUtils, AlignedArraysArePaddedZeroedAndAligned) {
  for (const Shape& shape : {Shape{1, 10}, Shape{}, Shape{3, 5, 33}}) {
    auto array = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    // Casting the address to an integer allows the 64-byte boundary check, which has to hold for
    // the axis-free shape too.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    EXPECT_EQ(array->strides(), ANEMemoryUtils::calculateOptimalStrides(shape));
    for (std::int64_t i = 0; i < array->count(); ++i) ASSERT_EQ(array->value(i), 0.0);
  }
  // The padding is storage: a [1, 10] array can hold 16 floats, 64 bytes.
  auto small = ANEMemoryUtils::createAlignedArray({1, 10}, MLMultiArrayDataType::float32, true);
  small->data<float>()[15] = 1.0f;
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4u);
}

TEST(ANEMemoryUtils, ViewsCountTheSourcesStorageAndKeepItAlive) {
  auto dense = std::make_shared<MLMultiArray>(Shape{1, 100}, MLMultiArrayDataType::float32);
  // The view would end at 90 + 20 = 110, past the 100 floats of the dense array. The same request
  // succeeds on the aligned array below, because its row of 100 is padded to 112 slots.
  EXPECT_EQ(memoryErrorOf([&] { ANEMemoryUtils::createZeroCopyView(dense, 90, {20}); }), Kind::invalidShape);
  auto view = ANEMemoryUtils::createZeroCopyView(dense, 80, {20});
  view->setValue(0, 7);
  // View and source share memory: the view's element 0 is the source's element 80, so the write is
  // visible through both.
  EXPECT_EQ(dense->value({0, 80}), 7);

  auto aligned = ANEMemoryUtils::createAlignedArray({1, 100}, MLMultiArrayDataType::float32, true);
  EXPECT_NO_THROW(ANEMemoryUtils::createZeroCopyView(aligned, 90, {20}));

  // The weak pointer observes the source without owning it. After the reset the view alone keeps
  // the source alive, and the source must go as soon as the view does.
  std::weak_ptr<MLMultiArray> watch = dense;
  dense.reset();
  EXPECT_FALSE(watch.expired());
  view.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ANEMemoryUtils, Float16ConversionAndStrideAwareCopyHonourPadding) {
  auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);  // strides [16, 1]
  // Multiples of 0.5 up to 3.0 are exact in float16, so the comparisons below can demand equality.
  // Element 3 starts the second row and lies in slot 16, which a plain walk over memory would
  // miss.
  for (std::int64_t i = 0; i < 6; ++i) padded->setValue(i, 0.5 * static_cast<double>(i + 1));
  auto half = ANEMemoryUtils::convertToFloat16(*padded);
  EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
  for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(half->value(i), 0.5 * static_cast<double>(i + 1)) << i;
  auto ints = std::make_shared<MLMultiArray>(Shape{4}, MLMultiArrayDataType::int32);
  EXPECT_EQ(memoryErrorOf([&] { ANEMemoryUtils::convertToFloat16(*ints); }), Kind::unsupportedDataType);

  MLMultiArray dense({2, 3}, MLMultiArrayDataType::float32);
  ANEMemoryUtils::strideAwareCopy(*padded, dense);
  for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(dense.value(i), padded->value(i));
  auto back = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
  ANEMemoryUtils::strideAwareCopy(dense, *back);
  // Row 1, column 2 is logical element 5, set to 0.5 * 6 = 3.0. It has gone from padded to dense
  // and back to padded by now.
  EXPECT_EQ(back->value({1, 2}), 3.0);
  // Broken preconditions copy nothing.
  MLMultiArray other({3, 2}, MLMultiArrayDataType::float32);
  // Both arrays hold six elements, but [2, 3] and [3, 2] do not match. A copy would have put 0.5
  // in element 0.
  ANEMemoryUtils::strideAwareCopy(*padded, other);
  EXPECT_EQ(other.value(0), 0.0);
}

// Asking again with the same key, shape and type returns the same pointer, and a new shape under
// the same key gets a different buffer. An explicit initialization replaces the pooled buffer even
// when nothing about it changed. The test keeps its own shared pointers, so an old buffer's
// address cannot be reused while pointers are compared, and b stays usable after the pool is
// cleared.
TEST(ANEMemoryOptimizer, PoolHandsOutOneBufferPerKeyShapeAndType) {
  ANEMemoryOptimizer optimizer;
  auto a = optimizer.getPooledBuffer("audio", {1, 160}, MLMultiArrayDataType::float32);
  EXPECT_EQ(optimizer.getPooledBuffer("audio", {1, 160}, MLMultiArrayDataType::float32), a);
  auto b = optimizer.getPooledBuffer("audio", {1, 320}, MLMultiArrayDataType::float32);
  EXPECT_NE(b, a);
  EXPECT_EQ(optimizer.getPooledBuffer("audio", {1, 320}, MLMultiArrayDataType::float32), b);
  optimizer.initializePooledBuffer("audio", {1, 320}, MLMultiArrayDataType::float32);
  EXPECT_NE(optimizer.getPooledBuffer("audio", {1, 320}, MLMultiArrayDataType::float32), b);
  optimizer.clearBufferPool();
  EXPECT_EQ(b->count(), 320);
}

// Five samples go in at a logical offset, cut off at the array's end. At offset 3 they fill
// elements 3 to 7, and padding decides whether 8 and 9 become 0 or keep their 9. At offset 8 two
// samples fit.
TEST(ANEMemoryOptimizer, OptimizedCopyFollowsTheDestinationsElements) {
  const ANEMemoryOptimizer optimizer;
  const std::vector<float> five = {1, 2, 3, 4, 5};
  struct Case {
    std::int64_t offset;
    bool pad;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {3, true, {9, 9, 9, 1, 2, 3, 4, 5, 0, 0}},
      {3, false, {9, 9, 9, 1, 2, 3, 4, 5, 9, 9}},
      {8, false, {9, 9, 9, 9, 9, 9, 9, 9, 1, 2}},
      {11, true, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},  // outside the array: untouched
  };
  for (const Shape& shape : {Shape{10}, Shape{2, 5}}) {  // dense, then padded to strides [16, 1]
    for (const Case& c : cases) {
      auto array = optimizer.createAlignedArray(shape, MLMultiArrayDataType::float32);
      // The fill with 9 tells untouched elements apart from those zeroed by padding.
      array->reset(9);
      optimizer.optimizedCopy(five, *array, c.offset, c.pad);
      std::vector<double> values;
      for (std::int64_t i = 0; i < 10; ++i) values.push_back(array->value(i));
      EXPECT_EQ(values, c.expected) << "offset " << c.offset << " rank " << shape.size();
    }
  }
  auto half = optimizer.createAlignedArray({4}, MLMultiArrayDataType::float16);
  // A float16 destination takes no samples: element 0 stays 0, where a copy would have left 1.
  optimizer.optimizedCopy(five, *half, 0, true);
  EXPECT_EQ(half->value(0), 0.0);
}

// The bound here is the element count, not the padded storage. A view of 40 at offset 60 ends
// exactly at 100. At offset 61 it needs 101 and is refused, although the padded row has 112 slots.
TEST(ANEMemoryOptimizer, BoundedViewsCountElementsAndPaddedReach) {
  const ANEMemoryOptimizer optimizer;
  auto source = optimizer.createAlignedArray({1, 100}, MLMultiArrayDataType::float32);
  EXPECT_NO_THROW(optimizer.createZeroCopyView(source, {40}, 60));
  try {
    optimizer.createZeroCopyView(source, {40}, 61);
    FAIL();
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.kind(), DiarizerError::Kind::invalidArrayBounds);
    EXPECT_STREQ(error.what(), "Array bounds exceeded for zero-copy view.");
  }
  // [2, 10] needs 20 elements but its rows are 16 apart: it reaches 26 slots.
  auto flat = std::make_shared<MLMultiArray>(Shape{30}, MLMultiArrayDataType::float32);
  // The reach is one row step of 16 plus a last row of 10, so 26 slots. From offset 4 it ends at
  // 30 and just fits; from offset 5 it would need 31, even though 20 packed elements would still
  // fit.
  EXPECT_NO_THROW(optimizer.createZeroCopyView(flat, {2, 10}, 4));
  EXPECT_THROW(optimizer.createZeroCopyView(flat, {2, 10}, 5), DiarizerError);
}

// Chaining renames one output to an input and carries the same array object along. A missing
// output name gives an empty result instead of an exception.
TEST(ZeroCopyFeatureProvider, ChainAndBatch) {
  auto a = std::make_shared<MLMultiArray>(Shape{2}, MLMultiArrayDataType::float32);
  auto b = std::make_shared<MLMultiArray>(Shape{2}, MLMultiArrayDataType::float32);
  const MLDictionaryFeatureProvider output{{"embedding", MLFeatureValue(a)}};
  EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "input"));
  const auto single = ZeroCopyFeatureProvider::chain(output, "embedding", "input");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->featureNames(), std::vector<std::string>{"input"});
  EXPECT_EQ(single->featureValue("input")->multiArrayValue(), a);

  const auto chained = ZeroCopyDiarizerFeatureProvider::chain(
      output, "embedding", "mask", {{"mask", MLFeatureValue(b)}, {"waveform", MLFeatureValue(b)}});
  ASSERT_TRUE(chained);
  // The extra inputs also contain a "mask", holding b. The chained output wins that name.
  EXPECT_EQ(chained->featureValue("mask")->multiArrayValue(), a);
  EXPECT_FALSE(chained->featureValue("absent"));

  const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({a, b, a}, {b, a});
  // Three waveforms and two masks make two providers, since pairing stops at the shorter list.
  // Provider 1 takes the second entry of both lists.
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[1].featureNames(), (std::vector<std::string>{"mask", "waveform"}));
  EXPECT_EQ(batch[1].featureValue("waveform")->multiArrayValue(), b);
  prefetchToNeuralEngine(MLMultiArray(Shape{0}, MLMultiArrayDataType::float32));
}

}  // namespace
