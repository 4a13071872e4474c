/*
 * Writes ONNX models as protocol-buffer bytes. The builder calls only store what they are given;
 * nothing is encoded or checked until serialize or save walks the graph. A nested message is
 * preceded by its length, so each one is first built whole in its own string and then added to its
 * parent with putBytes. The bare numbers passed to the put functions are field numbers of the ONNX
 * schema, and a wrong one gives a file that readers misread or reject.
 */
#include "tests/support/OnnxBuilder.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vesk::testing {
namespace {

// Protocol-buffer wire encoding: just the three wire types ModelProto uses.
enum WireType : uint32_t { Varint = 0, LengthDelimited = 2, Fixed32 = 5 };

// Writes seven bits at a time, lowest first, with the high bit set on every byte but the last. 300
// becomes AC 02: its low seven bits are 2C, plus 80, and 300 >> 7 leaves 2. Zero still takes one
// byte.
void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The field number sits above three bits of wire type, so field 9 with LengthDelimited is 9 * 8 +
// 2 = 74, one byte. From field 16 on the key takes two bytes: field 20 as Varint is 160, written
// A0 01.
void putKey(std::string& out, uint32_t field, WireType type) { putVarint(out, (uint64_t{field} << 3) | type); }

// A negative value goes out as its 64-bit two's complement, which always takes ten bytes; this is
// the plain int64 encoding, not the zigzag one.
void putInt(std::string& out, uint32_t field, int64_t value) {
  putKey(out, field, Varint);
  putVarint(out, static_cast<uint64_t>(value));
}

// An empty string still writes its key and a zero length, so an empty entry in a repeated field
// keeps its place.
void putBytes(std::string& out, uint32_t field, const std::string& bytes) {
  putKey(out, field, LengthDelimited);
  putVarint(out, bytes.size());
  out += bytes;
}

// The bytes are copied in the machine's own order, which is the wire's order on a little-endian
// machine.
void putFloat(std::string& out, uint32_t field, float value) {
  putKey(out, field, Fixed32);
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

// Copies the elements' memory as it lies, so T must be a plain number type whose size is that of
// the tensor's declared element type.
template <typename T>
std::string rawBytes(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Each dimension is a field entry of its own, and a tensor without dimensions is a scalar. Strings
// have no fixed size, so they go in field 6 one by one and raw data is left out for them. The
// number of values is not compared with the dimensions.
std::string serializeTensor(const OnnxTensor& tensor) {
  std::string out;
  for (int64_t dim : tensor.dims) putInt(out, 1, dim);
  putInt(out, 2, static_cast<int32_t>(tensor.type));
  for (const auto& text : tensor.stringData) putBytes(out, 6, text);
  putBytes(out, 8, tensor.name);
  if (tensor.type != TensorType::String) putBytes(out, 9, tensor.rawData);
  return out;
}

// AttributeProto.AttributeType values.
enum AttributeType : int { FLOAT = 1, INT = 2, STRING = 3, TENSOR = 4, GRAPH = 5, FLOATS = 6, INTS = 7 };

// The value goes in the field for its kind, and field 20 then names that kind. An empty list
// writes no elements at all, so field 20 is then the only sign of whether it holds integers or
// floats.
std::string serializeAttribute(const OnnxAttribute& attribute) {
  std::string out;
  putBytes(out, 1, attribute.name);
  struct Visitor {
    std::string& out;
    void operator()(int64_t v) { putInt(out, 3, v), putInt(out, 20, INT); }
    void operator()(float v) { putFloat(out, 2, v), putInt(out, 20, FLOAT); }
    void operator()(const std::string& v) { putBytes(out, 4, v), putInt(out, 20, STRING); }
    void operator()(const std::vector<int64_t>& v) {
      for (int64_t x : v) putInt(out, 8, x);
      putInt(out, 20, INTS);
    }
    void operator()(const std::vector<float>& v) {
      for (float x : v) putFloat(out, 7, x);
      putInt(out, 20, FLOATS);
    }
    void operator()(const OnnxTensor& v) { putBytes(out, 5, serializeTensor(v)), putInt(out, 20, TENSOR); }
    // Recurses for a nested body. Only the graph part is written, so extra operator sets must be
    // declared on the outermost graph, not on the body.
    void operator()(const std::shared_ptr<OnnxGraph>& v) {
      putBytes(out, 6, v->serializeGraph()), putInt(out, 20, GRAPH);
    }
  };
  std::visit(Visitor{out}, attribute.value);
  return out;
}

}  // namespace

OnnxTensor OnnxTensor::floats(std::string name, std::vector<int64_t> dims, const std::vector<float>& values) {
  return {std::move(name), TensorType::Float, std::move(dims), rawBytes(values), {}};
}

// Each value is rounded to half precision before its bytes are taken: 2049 becomes 2048, and 65520
// or more becomes infinity. Expected results in a test have to allow for that.
OnnxTensor OnnxTensor::float16s(std::string name, std::vector<int64_t> dims, const std::vector<float>& values) {
  std::vector<_Float16> halves(values.begin(), values.end());
  return {std::move(name), TensorType::Float16, std::move(dims), rawBytes(halves), {}};
}

OnnxTensor OnnxTensor::doubles(std::string name, std::vector<int64_t> dims, const std::vector<double>& values) {
  return {std::move(name), TensorType::Double, std::move(dims), rawBytes(values), {}};
}

OnnxTensor OnnxTensor::int32s(std::string name, std::vector<int64_t> dims, const std::vector<int32_t>& values) {
  return {std::move(name), TensorType::Int32, std::move(dims), rawBytes(values), {}};
}

OnnxTensor OnnxTensor::int64s(std::string name, std::vector<int64_t> dims, const std::vector<int64_t>& values) {
  return {std::move(name), TensorType::Int64, std::move(dims), rawBytes(values), {}};
}

OnnxTensor OnnxTensor::strings(std::string name, std::vector<int64_t> dims, std::vector<std::string> values) {
  return {std::move(name), TensorType::String, std::move(dims), {}, std::move(values)};
}

OnnxNode::OnnxNode(std::string opType, std::vector<std::string> inputs, std::vector<std::string> outputs)
    : opType_(std::move(opType)), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

OnnxNode& OnnxNode::attr(std::string name, int64_t value) {
  attributes_.push_back({std::move(name), value});
  return *this;
}
OnnxNode& OnnxNode::attr(std::string name, float value) {
  attributes_.push_back({std::move(name), value});
  return *this;
}
OnnxNode& OnnxNode::attr(std::string name, std::string value) {
  attributes_.push_back({std::move(name), std::move(value)});
  return *this;
}
OnnxNode& OnnxNode::attr(std::string name, std::vector<int64_t> values) {
  attributes_.push_back({std::move(name), std::move(values)});
  return *this;
}
OnnxNode& OnnxNode::attr(std::string name, std::vector<float> values) {
  attributes_.push_back({std::move(name), std::move(values)});
  return *this;
}
OnnxNode& OnnxNode::attr(std::string name, OnnxTensor value) {
  attributes_.push_back({std::move(name), std::move(value)});
  return *this;
}
// The body is held by pointer because OnnxGraph is still incomplete where OnnxAttribute is
// declared. Copies of a node therefore share one body.
OnnxNode& OnnxNode::attr(std::string name, OnnxGraph body) {
  attributes_.push_back({std::move(name), std::make_shared<OnnxGraph>(std::move(body))});
  return *this;
}
OnnxNode& OnnxNode::domain(std::string value) {
  domain_ = std::move(value);
  return *this;
}

// Inputs and outputs are matched to the operator's parameters by position, so their order must be
// kept.
std::string OnnxNode::serialize() const {
  std::string out;
  for (const auto& name : inputs_) putBytes(out, 1, name);
  for (const auto& name : outputs_) putBytes(out, 2, name);
  putBytes(out, 4, opType_);
  for (const auto& attribute : attributes_) putBytes(out, 5, serializeAttribute(attribute));
  if (!domain_.empty()) putBytes(out, 7, domain_);
  return out;
}

OnnxGraph& OnnxGraph::input(std::string name, TensorType type, std::vector<Dim> shape) {
  inputs_.push_back({std::move(name), type, std::move(shape)});
  return *this;
}

OnnxGraph& OnnxGraph::output(std::string name, TensorType type, std::vector<Dim> shape) {
  outputs_.push_back({std::move(name), type, std::move(shape)});
  return *this;
}

OnnxGraph& OnnxGraph::initializer(OnnxTensor tensor) {
  initializers_.push_back(std::move(tensor));
  return *this;
}

// A deque keeps references to earlier nodes valid when it grows at the end; a vector would move
// them and break the reference handed out here. Nodes are written in the order added, and ONNX
// wants a node after those whose outputs it reads.
OnnxNode& OnnxGraph::node(std::string opType, std::vector<std::string> inputs, std::vector<std::string> outputs) {
  return nodes_.emplace_back(std::move(opType), std::move(inputs), std::move(outputs));
}

OnnxGraph& OnnxGraph::opset(std::string domain, int64_t version) {
  extraOpsets_.emplace_back(std::move(domain), version);
  return *this;
}

// Built from the inside out: dimensions, shape, tensor type, type, then the named value. For the
// shape {1, "n"}, the size gives 08 01 and the name 12 01 6E, and each is wrapped as an entry of
// field 1: 0A 02 08 01 and 0A 03 12 01 6E. An empty shape is still written, which declares a
// scalar rather than an unknown rank.
std::string OnnxGraph::serializeValueInfo(const ValueInfo& info) {
  std::string shape;
  for (const Dim& dim : info.shape) {
    std::string dimension;
    if (dim.param.empty()) {
      putInt(dimension, 1, dim.value);
    } else {
      putBytes(dimension, 2, dim.param);
    }
    putBytes(shape, 1, dimension);
  }
  std::string tensorType;
  putInt(tensorType, 1, static_cast<int32_t>(info.type));
  putBytes(tensorType, 2, shape);
  std::string typeProto;
  putBytes(typeProto, 1, tensorType);
  std::string out;
  putBytes(out, 1, info.name);
  putBytes(out, 2, typeProto);
  return out;
}

std::string OnnxGraph::serializeGraph() const {
  std::string out;
  for (const auto& node : nodes_) putBytes(out, 1, node.serialize());
  putBytes(out, 2, name_);
  for (const auto& tensor : initializers_) putBytes(out, 5, serializeTensor(tensor));
  for (const auto& info : inputs_) putBytes(out, 11, serializeValueInfo(info));
  for (const auto& info : outputs_) putBytes(out, 12, serializeValueInfo(info));
  return out;
}

// Wraps the graph in a model. Field 8 repeats, once for the default operator set and once for each
// extra one.
std::string OnnxGraph::serialize(int64_t opsetVersion) const {
  constexpr int64_t kIrVersion = 8;
  std::string out;
  putInt(out, 1, kIrVersion);
  putBytes(out, 2, "vesk-tests");
  putBytes(out, 7, serializeGraph());
  std::string defaultOpset;
  putBytes(defaultOpset, 1, "");
  putInt(defaultOpset, 2, opsetVersion);
  putBytes(out, 8, defaultOpset);
  for (const auto& [domain, version] : extraOpsets_) {
    std::string opset;
    putBytes(opset, 1, domain);
    putInt(opset, 2, version);
    putBytes(out, 8, opset);
  }
  return out;
}

void OnnxGraph::save(const std::filesystem::path& path, int64_t opsetVersion) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  file << serialize(opsetVersion);
  // Output is buffered, so a full disk may show only at the flush; the stream's destructor would
  // hide that failure.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vesk::testing
