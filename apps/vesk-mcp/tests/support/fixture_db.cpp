/*
 * Writes the test databases through the store's own calls. Each writer opens the store with a
 * constant model, records its sessions and indexes them last, so that the index covers them all. A
 * failed step throws, which ends the writing and can leave a partly filled file behind.
 */
#include "apps/vesk-mcp/tests/support/fixture_db.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vesk-core/src/ffi/VeskStore.hpp"

namespace vesk_mcp::testing {
namespace {

using vesk_core::ffi::VeskResult;

// Every text gets the same unit vector: enough for the vector table to be filled; the
// tests look at keyword ranking only.
class ConstantModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  // Returns one vector per text, none for an empty span. All are equal, so vector similarity
  // cannot tell one text from another.
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override {
    std::vector<float> unit(384, 0.0f);
    unit[0] = 1.0f;
    return std::vector<std::vector<float>>(texts.size(), unit);
  }
};

// Takes the result by value so that its content can be moved out; an error becomes an exception
// with its message.
template <class T>
T value_of(VeskResult<T> result) {
  if (!result) throw std::runtime_error("fixture database: " + result.error().message);
  return std::move(*result);
}

}  // namespace

vesk_core::knowledge::EmbeddingModelFactory constant_model_factory() {
  // The folder argument is ignored, so the model needs no files.
  return [](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
    return std::make_unique<ConstantModel>();
  };
}

FixtureIds write_fixture_db(const std::filesystem::path& path) {
  auto store = value_of(vesk_core::ffi::VeskStore::open(path, constant_model_factory()));
  FixtureIds ids;
  ids.alpha = value_of(store->create_project("Alpha", "Roadmap work"));
  ids.beta = value_of(store->create_project("beta", std::nullopt));
  // "budget" occurs here and in the dictation below, so one search can match two sessions.
  ids.planning = value_of(
      store->record_meeting("Planning sync", "2026-03-02T10:00:00Z", "2026-03-02T10:30:00Z", "/recordings/planning.wav",
                            {{"Speaker 1", 0, 4000, "Welcome everyone to the planning sync.", 0.9},
                             {"Speaker 2", 65000, 70000, "The budget review moves to Thursday.", {}},
                             {"Speaker 1", 7265000, 7270000, "Let us wrap up the roadmap.", {}}}));
  ids.note =
      value_of(store->record_dictation("Remember to email the budget spreadsheet to finance.", std::nullopt,
                                       "com.example.mail", "2026-03-03T09:00:00Z", "2026-03-03T09:00:05Z", 5000));
  ids.silent =
      value_of(store->record_meeting(std::nullopt, "2026-03-04T15:00:00Z", "2026-03-04T15:10:00Z", std::nullopt, {}));
  // No value is needed from this result, so it is checked here, not through value_of.
  if (auto assigned = store->assign_session(ids.planning, ids.alpha); !assigned) {
    throw std::runtime_error("fixture database: " + assigned.error().message);
  }
  value_of(store->index_pending((path.parent_path() / "fixture-models").string()));
  return ids;
}

void write_languages_db(const std::filesystem::path& path) {
  auto store = value_of(vesk_core::ffi::VeskStore::open(path, constant_model_factory()));
  int minute = 0;
  for (const char* text : {"记得给财务部门发送预算表格。", "明日の会議で予算を確認します。", "预算。",
                           "The budget spreadsheet goes to finance."}) {
    // A single digit follows the 0, so the times stay well formed for up to ten texts; these four
    // run from 09:00 to 09:03.
    const auto at = "2026-03-05T09:0" + std::to_string(minute++) + ":00Z";
    value_of(store->record_dictation(text, std::nullopt, std::nullopt, at, at, 3000));
  }
  value_of(store->index_pending((path.parent_path() / "fixture-models").string()));
}

}  // namespace vesk_mcp::testing
