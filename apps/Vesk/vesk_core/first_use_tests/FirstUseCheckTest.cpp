// Built twice, each time against a copy of the core library that publishes one
// wrong value: the first store call, whatever it is, must end the process.
#include <gtest/gtest.h>

#include "apps/Vesk/vesk_core/StoreCall.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk {
namespace {

#if defined(VESK_WRONG_VALUE_contract_version)
constexpr const char* kFatalMessage = "contract version does not match the core library.*clean and rebuild";
#else
constexpr const char* kFatalMessage = "checksum does not match the core library.*clean and rebuild";
#endif

TEST(FirstUseCheckDeathTest, OpeningTheStoreEndsTheProcess) {
  testing::TempDir dir;
  const std::string path = (dir / "vesk.sqlite").string();
  EXPECT_DEATH(VeskStore::open(path), kFatalMessage);
}

TEST(FirstUseCheckDeathTest, AnyCallIntoTheLibraryEndsTheProcess) {
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_DEATH(deallocate(makeForeignBuffer(bytes)), kFatalMessage);
}

}  // namespace
}  // namespace vesk
