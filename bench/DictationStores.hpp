#pragma once
// Stores of many short dictations written through the store's C interface, as the app
// writes them: the n-th dictation, and a store of `count` of them kept between runs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "bench/Fixtures.hpp"

namespace vesk::bench {

// The n-th dictation: a short one (a line of the pending file takes about 160 bytes).
inline DictationInput shortDictation(std::size_t n) {
  const auto seconds = static_cast<long long>(n);
  char at[32];
  std::snprintf(at, sizeof at, "2026-%02lld-%02lldT%02lld:%02lld:%02lldZ", 1 + seconds / 2'592'000 % 12,
                1 + seconds / 86'400 % 28, seconds / 3'600 % 24, seconds / 60 % 60, seconds % 60);
  return {"note " + std::to_string(n) + " on the quarterly figures", std::nullopt, std::nullopt, at, at, 4200};
}

// A store of `count` dictations in `folder` ("store-{count}-cleaned.sqlite"), made once (in batches of 10,000, as the
// app stores kept ones) and kept: every other one has a cleaned text, as with clean-up on (a cleaned text is a note of
// its own). Its dictations are shortDictation(10,000,000 + n), none of which a benchmark's own shortDictation(n) for n
// below 10,000,000 is.
inline std::filesystem::path keptStoreOfDictations(std::size_t count, const std::filesystem::path& folder) {
  const auto file = folder / ("store-" + std::to_string(count) + "-cleaned.sqlite");
  return keptFixture(file, [count](const std::filesystem::path& building) {
    {
      const auto store = VeskStore::open(building.string());
      std::vector<DictationInput> batch;
      for (std::size_t n = 0; n < count; ++n) {
        auto stored = shortDictation(n + 10'000'000);
        if (n % 2 == 0) stored.cleanedText = "Note " + std::to_string(n) + " on the quarterly figures.";
        batch.push_back(std::move(stored));
        if (batch.size() == 10'000 || n + 1 == count) {
          store->recordDictations(batch);
          batch.clear();
        }
      }
    }
    // What the store kept beside the file goes with the name it was built under.
    for (const char* beside : {"-wal", "-shm", "-wal-owner"}) std::filesystem::remove(building.string() + beside);
  });
}

}  // namespace vesk::bench
