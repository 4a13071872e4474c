#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::standin {

// A test suite sharing one v3 stand-in bundle (100 word pieces), loaded once.
class StandInModelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<vesk::testing::TempDir>();
    models_ = std::make_unique<AsrModels>(loadV3Models(folder_->path() / "parakeet-tdt-0.6b-v3", wordPieces(100)));
  }
  static void TearDownTestSuite() {
    // The models go before the folder they were loaded from.
    models_.reset();
    folder_.reset();
  }
  static const AsrModels& models() { return *models_; }

 private:
  static inline std::unique_ptr<vesk::testing::TempDir> folder_;
  static inline std::unique_ptr<AsrModels> models_;
};

}  // namespace corvane::standin
