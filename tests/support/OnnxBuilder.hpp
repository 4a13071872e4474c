#pragma once
// Builds small ONNX models in memory so that tests can say what a model computes
// in a few lines, without model files checked in or a Python step in the build:
//
//   OnnxGraph graph;
//   graph.input("x", TensorType::Float, {1, "n"})
//        .output("y", TensorType::Float, {1, "n"})
//        .initializer(OnnxTensor::floats("two", {}, {2.0f}))
//        .initializer(OnnxTensor::floats("one", {}, {1.0f}));
//   graph.node("Mul", {"x", "two"}, {"t"});
//   graph.node("Add", {"t", "one"}, {"y"});
//   graph.save(dir / "affine.onnx");
//
// The model is written as protobuf bytes by hand; only the fields of ModelProto
// that inference needs are emitted.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vesk::testing {

// ONNX TensorProto.DataType values.
enum class TensorType : int32_t {
  Float = 1,
  Uint8 = 2,
  Int8 = 3,
  Int32 = 6,
  Int64 = 7,
  String = 8,
  Bool = 9,
  Float16 = 10,
  Double = 11,
};

// One dimension of a declared shape: a fixed size or a symbolic name.
struct Dim {
  Dim(int64_t size) : value(size) {}
  Dim(int size) : value(size) {}
  Dim(const char* name) : param(name) {}
  Dim(std::string name) : param(std::move(name)) {}
  int64_t value = -1;
  std::string param;
};

struct OnnxTensor {
  std::string name;
  TensorType type = TensorType::Float;
  std::vector<int64_t> dims;
  std::string rawData;                  // little-endian element bytes
  std::vector<std::string> stringData;  // for TensorType::String

  static OnnxTensor floats(std::string name, std::vector<int64_t> dims, const std::vector<float>& values);
  static OnnxTensor float16s(std::string name, std::vector<int64_t> dims, const std::vector<float>& values);
  static OnnxTensor doubles(std::string name, std::vector<int64_t> dims, const std::vector<double>& values);
  static OnnxTensor int32s(std::string name, std::vector<int64_t> dims, const std::vector<int32_t>& values);
  static OnnxTensor int64s(std::string name, std::vector<int64_t> dims, const std::vector<int64_t>& values);
  static OnnxTensor strings(std::string name, std::vector<int64_t> dims, std::vector<std::string> values);
};

class OnnxGraph;

struct OnnxAttribute {
  std::string name;
  std::variant<int64_t, float, std::string, std::vector<int64_t>, std::vector<float>, OnnxTensor,
               std::shared_ptr<OnnxGraph>>
      value;
};

class OnnxNode {
 public:
  OnnxNode(std::string opType, std::vector<std::string> inputs, std::vector<std::string> outputs);

  OnnxNode& attr(std::string name, int64_t value);
  OnnxNode& attr(std::string name, int value) { return attr(std::move(name), int64_t{value}); }
  OnnxNode& attr(std::string name, float value);
  OnnxNode& attr(std::string name, std::string value);
  OnnxNode& attr(std::string name, const char* value) { return attr(std::move(name), std::string(value)); }
  OnnxNode& attr(std::string name, std::vector<int64_t> values);
  OnnxNode& attr(std::string name, std::vector<float> values);
  OnnxNode& attr(std::string name, OnnxTensor value);
  OnnxNode& attr(std::string name, OnnxGraph body);  // If/Loop/Scan bodies
  OnnxNode& domain(std::string value);

  std::string serialize() const;

 private:
  std::string opType_;
  std::string domain_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::vector<OnnxAttribute> attributes_;
};

class OnnxGraph {
 public:
  explicit OnnxGraph(std::string name = "graph") : name_(std::move(name)) {}

  OnnxGraph& input(std::string name, TensorType type, std::vector<Dim> shape);
  OnnxGraph& output(std::string name, TensorType type, std::vector<Dim> shape);
  OnnxGraph& initializer(OnnxTensor tensor);
  // The returned node stays valid while the graph lives; add attributes to it.
  OnnxNode& node(std::string opType, std::vector<std::string> inputs, std::vector<std::string> outputs);
  // Declares an extra operator set, such as {"com.microsoft", 1}.
  OnnxGraph& opset(std::string domain, int64_t version);

  // GraphProto bytes.
  std::string serializeGraph() const;
  // ModelProto bytes with the default operator set at `opsetVersion`.
  std::string serialize(int64_t opsetVersion = 17) const;
  void save(const std::filesystem::path& path, int64_t opsetVersion = 17) const;

 private:
  struct ValueInfo {
    std::string name;
    TensorType type;
    std::vector<Dim> shape;
  };
  std::string name_;
  std::vector<ValueInfo> inputs_;
  std::vector<ValueInfo> outputs_;
  std::vector<OnnxTensor> initializers_;
  std::deque<OnnxNode> nodes_;
  std::vector<std::pair<std::string, int64_t>> extraOpsets_;

  static std::string serializeValueInfo(const ValueInfo& info);
};

}  // namespace vesk::testing
