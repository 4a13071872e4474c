// The tensor memory that every session shares: alignment, reuse of large blocks, the
// cache's bound, and a model's prediction drawing from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/TensorMemory.hpp"
#include "platform/ml/tests/ModelFixtures.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using platform::ml::detail::TensorMemory;

// The memory is shared by the whole process, so the test compares the counters with a snapshot
// instead of expecting absolute values.
TEST(TensorMemory, AlignsEveryBlockAndReusesLargeOnesOfALikeSize) {
  // Zero bytes is in the list because even an empty request must yield a non-null, aligned block.
  for (std::size_t bytes :
       {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{300'000}, std::size_t{5'000'000}}) {
    void* block = TensorMemory::allocate(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % TensorMemory::alignment, 0u) << bytes;
    TensorMemory::release(block);
  }

  const auto before = TensorMemory::statistics();
  void* small = TensorMemory::allocate(4096);
  TensorMemory::release(small);
  EXPECT_EQ(TensorMemory::statistics().cachedBytes, before.cachedBytes) << "small blocks go back to the C library";

  void* large = TensorMemory::allocate(770'000);
  static_cast<char*>(large)[769'999] = 1;  // the whole block is usable
  TensorMemory::release(large);
  // Both sizes round up to 188 pages of 4096 bytes (770,048 exactly). The counter may rise by one
  // only, so the 770,000-byte request must not itself be served from the 300,000 or 5,000,000-byte
  // blocks released above.
  void* again = TensorMemory::allocate(770'048);  // another shape of about the same size
  EXPECT_EQ(again, large);
  EXPECT_EQ(TensorMemory::statistics().reusedBlocks, before.reusedBlocks + 1);
  TensorMemory::release(again);
}

TEST(TensorMemory, CacheStaysWithinItsLimitAndKeepsTheLatestBlock) {
  const std::size_t largest = TensorMemory::cacheLimitBytes / 4;
  std::vector<void*> blocks;
  // All six blocks are held at once, so they are distinct. Together they come to one and a half
  // times the limit less 61,440 bytes (15 steps of 4096), more than the cache may keep.
  for (int i = 0; i < 6; ++i) blocks.push_back(TensorMemory::allocate(largest - static_cast<std::size_t>(i) * 4096));
  for (void* block : blocks) TensorMemory::release(block);
  EXPECT_LE(TensorMemory::statistics().cachedBytes, TensorMemory::cacheLimitBytes);
  // This is the size of the last block (i = 5), so getting its address back shows that the newest
  // release was kept.
  void* latest = TensorMemory::allocate(largest - 5 * 4096);
  EXPECT_EQ(latest, blocks.back());
  TensorMemory::release(latest);

  // Blocks beyond the largest cached size are returned at once.
  const auto before = TensorMemory::statistics();
  TensorMemory::release(TensorMemory::allocate(TensorMemory::cacheLimitBytes));
  EXPECT_EQ(TensorMemory::statistics().cachedBytes, before.cachedBytes);
}

TEST(TensorMemory, PredictionsTakeTheirIntermediatesFromIt) {
  vesk::testing::TempDir dir;
  // 131,072 floats of 4 bytes each make 524,288 bytes.
  const int64_t width = 1 << 17;  // 512 KiB per tensor
  vesk::testing::writeCompiledModel(dir / "affine.mlmodelc",
                                    platform::ml::testing::affineGraph(vesk::testing::TensorType::Float, {1, width}));
  auto model = platform::ml::MLModel::load(dir / "affine.mlmodelc");
  auto x = std::make_shared<platform::ml::MLMultiArray>(std::vector<int64_t>{1, width},
                                                        platform::ml::MLMultiArrayDataType::float32);
  x->data<float>()[width - 1] = 3.0f;
  const platform::ml::MLDictionaryFeatureProvider input{{"x", x}};
  // The first prediction leaves its blocks behind; the snapshot comes after it, so that only reuse
  // by the second one counts.
  model->prediction(input);
  const auto before = TensorMemory::statistics();
  auto y = model->prediction(input).multiArray("y");
  // The input 3 gives 2 * 3 + 1 = 7, read at the last element to cover the full width.
  EXPECT_FLOAT_EQ(y->data<float>()[width - 1], 7.0f);
  EXPECT_GT(TensorMemory::statistics().reusedBlocks, before.reusedBlocks)
      << "the product 2x of the second prediction reuses the first one's block";
}
