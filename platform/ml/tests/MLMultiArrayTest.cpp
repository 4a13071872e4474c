/*
 * Exercises MLMultiArray by itself, with no model loaded. Arrays are built either with storage of
 * their own or over a caller's buffer with explicit strides, then written through one access path
 * and read back through another, so that linear index, multi-index, typed pointer and raw storage
 * have to agree. Failures of construction, access and copying are expected as MLModelError.
 */
#include <gtest/gtest.h>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"

using namespace platform::ml;

// For these four types the raw value is a base plus the element width in bits: 65536 + 32 = 65568
// for float32, and 131072 + 32 = 131104 for int32.
TEST(MLMultiArray, DataTypesKeepThePlatformRawValues) {
  EXPECT_EQ(rawValue(MLMultiArrayDataType::float32), 65568);
  EXPECT_EQ(rawValue(MLMultiArrayDataType::float16), 65552);
  EXPECT_EQ(rawValue(MLMultiArrayDataType::float64), 65600);
  EXPECT_EQ(rawValue(MLMultiArrayDataType::int32), 131104);
  EXPECT_EQ(elementSize(MLMultiArrayDataType::float16), 2u);
  EXPECT_EQ(elementSize(MLMultiArrayDataType::float64), 8u);
}

TEST(MLMultiArray, OwnedArraysAreDenseAlignedAndZero) {
  MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::float32);
  // Strides count elements, not bytes, with the last axis densest: 1, then 4, then 3 * 4 = 12.
  EXPECT_EQ(array.strides(), (std::vector<int64_t>{12, 4, 1}));
  EXPECT_EQ(array.count(), 24);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array.dataPointer()) % 64, 0u);
  EXPECT_TRUE(array.isContiguous());
  for (int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.value(i), 0.0);
  // An empty shape is a scalar: the product of no dimensions is 1, so it holds one element.
  MLMultiArray scalar({}, MLMultiArrayDataType::int32);
  EXPECT_EQ(scalar.count(), 1);
}

// A padded layout (rows of 3 in strides of 16) is addressed element by element through
// the strides, by linear index and by multi-index alike, and reset fills elements only.
TEST(MLMultiArray, StridedCallerStorageAndDeallocator) {
  // The -1 fill marks the padding, so a write that strays outside the 2 x 3 elements shows up.
  std::vector<float> storage(2 * 16, -1.0f);
  int deallocations = 0;
  {
    MLMultiArray array(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {16, 1}, [&](void* bytes) {
      EXPECT_EQ(bytes, storage.data());
      ++deallocations;
    });
    EXPECT_FALSE(array.isContiguous());
    array.setValue(4, 7.0);  // row 1, column 1
    EXPECT_EQ(storage[17], 7.0f);
    EXPECT_EQ(array.value({1, 1}), 7.0);
    array.setValue({0, 2}, 5.0);
    EXPECT_EQ(storage[2], 5.0f);
    // Linear index 5 is row 1, column 2, which lies at 1 * 16 + 2 = 18.
    EXPECT_EQ(array.storageOffset(5), 18);
    array.reset(0.5);
    EXPECT_EQ(storage[16], 0.5f);
    EXPECT_EQ(storage[3], -1.0f);  // padding untouched
    // Six elements make 5 the last valid linear index, and row 2 is past the end although the
    // buffer itself is larger.
    EXPECT_THROW(array.value(6), MLModelError);
    EXPECT_THROW(array.value({2, 0}), MLModelError);
  }
  EXPECT_EQ(deallocations, 1);
  // Borrowed storage without a deallocator stays the caller's.
  { MLMultiArray borrowed(storage.data(), {4}, MLMultiArrayDataType::float32, {1}); }
  EXPECT_EQ(storage[16], 0.5f);
}

TEST(MLMultiArray, ResetFillsFloat32AndInt32Only) {
  MLMultiArray floats({3}, MLMultiArrayDataType::float32);
  floats.reset(1);
  EXPECT_EQ(floats.data<float>()[2], 1.0f);
  MLMultiArray ints({3}, MLMultiArrayDataType::int32);
  ints.reset(-2);
  EXPECT_EQ(ints.data<int32_t>()[1], -2);
  // On float16, reset leaves the initial zeros in place, and asking for a float pointer to
  // half-width elements throws.
  MLMultiArray halves({3}, MLMultiArrayDataType::float16);
  halves.reset(1);
  EXPECT_EQ(halves.value(0), 0.0);
  EXPECT_THROW(halves.data<float>(), MLModelError);
}

TEST(MLMultiArray, CopyFromConvertsTypesAcrossLayouts) {
  MLMultiArray source({2, 2}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 4; ++i) source.setValue(i, 0.5 * static_cast<double>(i));
  std::vector<platform::dsp::Float16> storage(2 * 16);
  MLMultiArray padded(storage.data(), {2, 2}, MLMultiArrayDataType::float16, {16, 1});
  // Values are matched by logical position: source elements 2 and 3 (1.0 and 1.5) form row 1,
  // which starts at offset 16 here.
  padded.copyFrom(source);
  EXPECT_EQ(storage[16].toFloat(), 1.0f);
  EXPECT_EQ(storage[17].toFloat(), 1.5f);
  // Four elements on both sides are not enough; the shapes must match too.
  MLMultiArray wrongShape({4}, MLMultiArrayDataType::float32);
  EXPECT_THROW(wrongShape.copyFrom(source), MLModelError);
}

TEST(MLMultiArray, RejectsInconsistentConstruction) {
  float value = 0;
  EXPECT_THROW(MLMultiArray(&value, {1, 1}, MLMultiArrayDataType::float32, {1}), MLModelError);
  EXPECT_THROW(MLMultiArray(nullptr, {2}, MLMultiArrayDataType::float32, {1}), MLModelError);
  EXPECT_THROW(MLMultiArray({-1}, MLMultiArrayDataType::float32), MLModelError);
  // The element count 2^31 * 2^31 * 4 is 2^64, which would wrap to 0 in 64 bits.
  EXPECT_THROW(MLMultiArray({int64_t{1} << 31, int64_t{1} << 31, 4}, MLMultiArrayDataType::float32), MLModelError);
  // Here the count 2^61 still fits, but at 8 bytes an element the size in bytes reaches 2^64.
  EXPECT_THROW(MLMultiArray({int64_t{1} << 31, int64_t{1} << 30}, MLMultiArrayDataType::float64), MLModelError);
}
