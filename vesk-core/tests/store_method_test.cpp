// The C interface's side of a store operation's failure: an ordinary error crosses
// as status 1, an internal one (a lock poisoned by an operation that ended
// abnormally) as status 2 with its bare message.
#include "vesk-core/src/ffi/exports/store_method.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "vesk-core/src/ffi/exports/handles.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace {

using namespace vesk_core::ffi::exports;
using IndexPending = StoreMethod<"index_pending", &vesk_core::ffi::VeskStore::index_pending, "model_cache_dir">;

class CrashingModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string>) override {
    throw std::runtime_error("model crashed");
  }
};

ForeignBuffer text(std::string_view value) {
  return buffer_from({reinterpret_cast<const uint8_t*>(value.data()), value.size()});
}

// Runs index_pending through its export; the status and its message.
std::pair<int, std::string> index_pending(uint64_t handle, std::string_view models) {
  clone_handle(handle);
  CallStatus status{};
  IndexPending::run(handle, &status, text(models));
  std::string message;
  if (status.code != 0) {
    const OwnedBuffer error(status.errorBuf);
    const auto bytes = error.bytes();
    message.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return {status.code, message};
}

TEST(StoreMethod, InternalFailuresCrossAsStatusTwo) {
  vesk::testing::TempDir dir;
  const auto path = (dir / "vesk.sqlite").string();
  auto store = vesk_core::ffi::VeskStore::open(
                   path,
                   [](const std::string& cache_dir)
                       -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
                     if (cache_dir == "missing") return std::unexpected(std::string("model not cached"));
                     return std::make_unique<CrashingModel>();
                   })
                   .value();
  store->record_dictation("something to embed", std::nullopt, std::nullopt, "a", "b", 1).value();
  const uint64_t handle = issue_handle(store);

  // An ordinary failure: the serialized VeskError.
  const auto [code, message] = index_pending(handle, "missing");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(message.substr(8), "embedding model unavailable: model not cached");
  // The model throws while its lock is held: a panic, and the lock stays poisoned.
  EXPECT_EQ(index_pending(handle, "models"), (std::pair<int, std::string>{2, "internal error: model crashed"}));
  EXPECT_EQ(index_pending(handle, "models"), (std::pair<int, std::string>{2, "embedder lock poisoned"}));
  release_handle(handle);
}

}  // namespace
