#pragma once
// Shared by the store tests: a deterministic fake embedding model and a store on a
// real database file in a temporary folder.
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::testing {

// A unit vector from the text's words: texts that share words point alike.
inline std::vector<float> bag_of_words_vector(std::string_view text) {
  std::vector<float> v(384, 0.0f);
  for (const auto word : knowledge::split_white_space(text)) {
    v[std::hash<std::string>{}(knowledge::lower_case(word)) % 384] += 1.0f;
  }
  float norm = 0.0f;
  for (float x : v) norm += x * x;
  if (norm == 0.0f) {
    v[0] = 1.0f;
    return v;
  }
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

struct FakeModelLog {
  std::atomic<int> creations{0};
  std::atomic<int> calls{0};
  std::vector<std::string> last_texts;
  std::string last_cache_dir;
};

class FakeEmbeddingModel : public knowledge::EmbeddingModel {
 public:
  explicit FakeEmbeddingModel(std::shared_ptr<FakeModelLog> log) : log_(std::move(log)) {}
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override {
    ++log_->calls;
    log_->last_texts.assign(texts.begin(), texts.end());
    std::vector<std::vector<float>> vectors;
    for (const auto& text : texts) vectors.push_back(bag_of_words_vector(text));
    return vectors;
  }

 private:
  std::shared_ptr<FakeModelLog> log_;
};

// Creates the fake model, except from a cache directory named "missing".
inline knowledge::EmbeddingModelFactory fake_factory(std::shared_ptr<FakeModelLog> log) {
  return [log](const std::string& cache_dir) -> std::expected<std::unique_ptr<knowledge::EmbeddingModel>, std::string> {
    log->last_cache_dir = cache_dir;
    if (cache_dir.ends_with("missing")) return std::unexpected(std::string("model not cached"));
    ++log->creations;
    return std::make_unique<FakeEmbeddingModel>(log);
  };
}

// A plain connection for looking at the file as another program would.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  std::string error() const { return sqlite3_errmsg(db_); }
  sqlite3* connection() const { return db_; }
  // First column of every row, as text ("NULL" for NULL), joined by ",".
  std::string column(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return "ERROR: " + error();
    std::string out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!out.empty()) out += ",";
      const auto* text = sqlite3_column_text(statement, 0);
      out += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// How many times each dictation's text is in the database file at `path` (read alone: the
// files looked at here have no log of their own beside them).
inline std::map<std::string, int> texts_in_file(const std::filesystem::path& path) {
  std::map<std::string, int> texts;
  sqlite3* db = nullptr;
  const std::string uri = "file:" + path.string() + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT text FROM segments", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW)
        ++texts[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))];
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return texts;
}

struct StoreFixture {
  vesk::testing::TempDir dir;
  std::filesystem::path path = dir / "vesk.sqlite";
  std::shared_ptr<FakeModelLog> log = std::make_shared<FakeModelLog>();
  std::shared_ptr<ffi::VeskStore> store;

  StoreFixture() {
    auto opened = ffi::VeskStore::open(path.string(), fake_factory(log));
    if (opened) store = *opened;
  }
  std::string models() const { return (dir / "models").string(); }
  std::string sql(const std::string& query) { return RawDb(path).column(query); }
  int64_t dictation(const std::string& text, int64_t duration_ms = 1000) {
    return store
        ->record_dictation(text, std::nullopt, std::nullopt, "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:01.000Z",
                           duration_ms)
        .value();
  }
};

}  // namespace vesk_core::testing
