#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/LogCapture.hpp"

namespace corvane::testing {

// The system log's records from a clean start, debug ones included.
class LogCapturingTest : public ::testing::Test {
 protected:
  vesk::testing::LogCapture log{{}, vesk::testing::LogCapture::Debug::on};
};

inline std::vector<float> randomUnitVector(std::mt19937& random, std::size_t dimension = 256) {
  std::normal_distribution<float> normal;
  std::vector<float> vector(dimension);
  for (float& value : vector) value = normal(random);
  double norm = 0;
  for (float value : vector) norm += static_cast<double>(value) * value;
  for (float& value : vector) value = static_cast<float>(value / std::sqrt(norm));
  return vector;
}

// The unit vector along axis `axis`.
inline std::vector<float> basisVector(std::size_t axis, std::size_t dimension = 256) {
  std::vector<float> vector(dimension, 0.0f);
  vector[axis] = 1.0f;
  return vector;
}

}  // namespace corvane::testing
