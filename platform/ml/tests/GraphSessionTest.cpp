#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "platform/ml/GraphSession.hpp"
#include "tests/support/OnnxBuilder.hpp"
#include "tests/support/TempDir.hpp"

using platform::ml::GraphSessionSettings;
using platform::ml::openGraphSession;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TempDir;
using vesk::testing::TensorType;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 64;

// y = x·W + b with weights drawn from `seed`: a constant matrix operand, which the runtime
// packs for its kernels, and weights large enough to go to the copy's weights file.
struct Dense {
  std::vector<float> weights = std::vector<float>(kWidth * kWidth);
  std::vector<float> bias = std::vector<float>(kWidth);

  explicit Dense(uint32_t seed) {
    for (float& w : weights) w = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / (1u << 24) - 0.5f;
    for (int i = 0; i < kWidth; ++i) bias[i] = 0.25f * static_cast<float>(i % 7) + static_cast<float>(seed % 5);
  }

  void save(const fs::path& path) const {
    OnnxGraph graph;
    graph.input("x", TensorType::Float, {"n", kWidth})
        .output("y", TensorType::Float, {"n", kWidth})
        .initializer(OnnxTensor::floats("w", {kWidth, kWidth}, weights))
        .initializer(OnnxTensor::floats("b", {kWidth}, bias));
    graph.node("MatMul", {"x", "w"}, {"xw"});
    graph.node("Add", {"xw", "b"}, {"y"});
    graph.save(path);
  }

  std::vector<float> apply(const std::vector<float>& x) const {
    std::vector<float> y(x.size());
    for (size_t row = 0; row < x.size() / kWidth; ++row) {
      for (int j = 0; j < kWidth; ++j) {
        double sum = bias[j];
        for (int k = 0; k < kWidth; ++k) sum += double{x[row * kWidth + k]} * weights[k * kWidth + j];
        y[row * kWidth + j] = static_cast<float>(sum);
      }
    }
    return y;
  }
};

const std::vector<float>& input() {
  static const std::vector<float> x = [] {
    std::vector<float> values(3 * kWidth);
    for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<float>(i)) * 2.0f;
    return values;
  }();
  return x;
}

void expectComputes(Ort::Session& session, const Dense& dense) {
  std::vector<float> x = input();
  const std::array<int64_t, 2> shape{static_cast<int64_t>(x.size() / kWidth), kWidth};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, x.data(), x.size(), shape.data(), shape.size());
  const char* in = "x";
  const char* out = "y";
  auto outputs = session.Run(Ort::RunOptions{nullptr}, &in, &tensor, 1, &out, 1);
  const float* y = outputs[0].GetTensorData<float>();
  const std::vector<float> expected = dense.apply(x);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-4) << "at " << i;
}

// The copies beside `graph`: folder name → inode of its graph file.
std::map<std::string, ino_t> copies(const fs::path& graph) {
  std::map<std::string, ino_t> found;
  for (const auto& entry : fs::directory_iterator(graph.string() + ".optimized")) {
    struct stat info {};
    found[entry.path().filename().string()] =
        ::stat((entry.path() / "graph.onnx").c_str(), &info) == 0 ? info.st_ino : 0;
  }
  return found;
}

const GraphSessionSettings everyGraph{.optimisedCopyFromBytes = 0};

}  // namespace

// The first open writes the copy and later opens run it (nothing is written again), with
// the graph's results; a graph rewritten in place, even to the same size, gets a new copy.
TEST(GraphSession, LaterOpensRunTheCopyUntilTheGraphChanges) {
  TempDir dir;
  const fs::path path = dir / "dense.onnx";
  const Dense first(1);
  first.save(path);

  auto writing = openGraphSession(path, everyGraph);
  expectComputes(writing, first);
  const auto written = copies(path);
  ASSERT_EQ(written.size(), 1u);
  const fs::path copy = path.string() + ".optimized/" + written.begin()->first;
  for (const char* file : {"manifest.json", "graph.onnx", "graph.onnx.data"}) EXPECT_TRUE(fs::exists(copy / file));

  for (int open = 0; open < 2; ++open) {
    auto reading = openGraphSession(path, everyGraph);
    expectComputes(reading, first);
    EXPECT_EQ(copies(path), written);
  }

  const auto size = fs::file_size(path);
  const Dense second(2);
  second.save(path);
  ASSERT_EQ(fs::file_size(path), size);
  auto changed = openGraphSession(path, everyGraph);
  expectComputes(changed, second);
  const auto rewritten = copies(path);
  ASSERT_EQ(rewritten.size(), 1u);  // the old copy is gone
  EXPECT_NE(rewritten.begin()->first, written.begin()->first);
}

// A copy whose files are not whole, or that is not a copy at all, is removed and written
// again; the session runs the graph's results either way.
TEST(GraphSession, BrokenCopiesAreReplaced) {
  TempDir dir;
  const fs::path path = dir / "dense.onnx";
  const Dense dense(3);
  dense.save(path);
  (void)openGraphSession(path, everyGraph);
  const auto written = copies(path);
  ASSERT_EQ(written.size(), 1u);
  const fs::path copy = path.string() + ".optimized/" + written.begin()->first;

  const std::array<std::function<void()>, 4> breakages = {
      [&] { fs::resize_file(copy / "graph.onnx.data", fs::file_size(copy / "graph.onnx.data") - 1); },
      [&] { std::ofstream(copy / "manifest.json") << "{\"key\": "; },
      [&] {  // a manifest that would block a plain open
        fs::remove(copy / "manifest.json");
        ASSERT_EQ(::mkfifo((copy / "manifest.json").c_str(), 0600), 0);
      },
      [&] { std::ofstream(copy / "graph.onnx", std::ios::in | std::ios::out | std::ios::binary) << "not a graph"; },
  };
  for (size_t i = 0; i < breakages.size(); ++i) {
    SCOPED_TRACE(i);
    breakages[i]();
    auto session = openGraphSession(path, everyGraph);
    expectComputes(session, dense);
    const auto rewritten = copies(path);
    ASSERT_EQ(rewritten.size(), 1u);
    EXPECT_EQ(rewritten.begin()->first, written.begin()->first);  // same key, fresh files
    EXPECT_TRUE(fs::exists(copy / "manifest.json"));
  }
}

// A graph below the size that pays for a copy, or one beside which nothing can be written,
// opens as it is.
TEST(GraphSession, OpensTheGraphAsItIsWhereNoCopyIsMade) {
  TempDir dir;
  const Dense dense(4);
  const fs::path small = dir / "small.onnx";
  dense.save(small);
  auto below = openGraphSession(small, {.optimisedCopyFromBytes = platform::ml::GraphSessionSettings::worthACopy});
  expectComputes(below, dense);
  EXPECT_FALSE(fs::exists(small.string() + ".optimized"));

  const fs::path blocked = dir / "blocked.onnx";
  dense.save(blocked);
  std::ofstream(blocked.string() + ".optimized") << "in the way";
  auto asItIs = openGraphSession(blocked, everyGraph);
  expectComputes(asItIs, dense);
  EXPECT_TRUE(fs::is_regular_file(blocked.string() + ".optimized"));
}
