/*
 * Builds a Mul followed by an Add whose answers are easy to work out by hand, so tests can vary
 * element type, shape and tensor names without changing the expected arithmetic.
 */
#pragma once
// Tiny graphs shared by the model runtime's tests.
#include <string>

#include "tests/support/OnnxBuilder.hpp"

namespace platform::ml::testing {

// y = 2x + 1 in the given element type, over inputs of `shape`.
inline vesk::testing::OnnxGraph affineGraph(vesk::testing::TensorType type, std::vector<vesk::testing::Dim> shape,
                                            const std::string& input = "x", const std::string& output = "y") {
  using vesk::testing::OnnxTensor;
  using vesk::testing::TensorType;
  vesk::testing::OnnxGraph graph;
  graph.input(input, type, shape).output(output, type, shape);
  // ONNX Mul and Add need both operands in one element type, so the constants are made in the
  // graph's own type; Float takes the default case. Their empty shape makes them scalars, which
  // broadcast over whatever shape is given.
  switch (type) {
    case TensorType::Float16:
      graph.initializer(OnnxTensor::float16s("two", {}, {2.0f})).initializer(OnnxTensor::float16s("one", {}, {1.0f}));
      break;
    case TensorType::Double:
      graph.initializer(OnnxTensor::doubles("two", {}, {2.0})).initializer(OnnxTensor::doubles("one", {}, {1.0}));
      break;
    case TensorType::Int32:
      graph.initializer(OnnxTensor::int32s("two", {}, {2})).initializer(OnnxTensor::int32s("one", {}, {1}));
      break;
    case TensorType::Int64:
      graph.initializer(OnnxTensor::int64s("two", {}, {2})).initializer(OnnxTensor::int64s("one", {}, {1}));
      break;
    default:
      graph.initializer(OnnxTensor::floats("two", {}, {2.0f})).initializer(OnnxTensor::floats("one", {}, {1.0f}));
  }
  // An input of 3 becomes 6 here and 7 after the Add.
  graph.node("Mul", {input, "two"}, {"scaled"});
  graph.node("Add", {"scaled", "one"}, {output});
  return graph;
}

}  // namespace platform::ml::testing
