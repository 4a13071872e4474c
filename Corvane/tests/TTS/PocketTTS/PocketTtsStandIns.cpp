/*
 * Builds small scripted ONNX graphs for the speech models, plus the names, constants and voices
 * that go with them, so that a test can tell from the audio what went in. Rows written to the
 * caches carry flags in fixed columns; a flowlm step counts those flags to find its token and puts
 * what it found in values 0 to 2 of its output. The flow decoder passes these on, the Mimi graph
 * scales them into samples, and readStandInFrame decodes them. Row builders, graphs and reader
 * share the column numbers, so these have to change together.
 */
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandIns.hpp"

#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <string>

#include "Corvane/tests/TTS/PocketTTS/PocketTtsPackFiles.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using vesk::testing::CompiledModelOptions;
using vesk::testing::Dim;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr int slots = 512, width = 1024;

// The joint layout keeps keys and values in one tensor along a leading axis of 2, with keys at
// index 0, where keyRows slices them. The split layout has a separate tensor for each, without
// that axis.
std::vector<std::int64_t> cacheShape(PocketTtsCacheLayout layout) {
  if (layout == PocketTtsCacheLayout::split) return {1, slots, 16, 64};
  return {2, 1, slots, 16, 64};
}
std::vector<Dim> dims(const std::vector<std::int64_t>& shape) { return {shape.begin(), shape.end()}; }

std::vector<float> oneHot(int index) {
  std::vector<float> values(width, 0.0f);
  values[index] = 1.0f;
  return values;
}

std::string layerName(const char* word, int layer) { return word + std::to_string(layer); }

// The constants the graphs below use, each added to a graph when a node first needs it.
class Constants {
 public:
  explicit Constants(OnnxGraph& graph) : graph_(graph) {}
  // Returns the name it was given, so a call can stand in a node's input list. What was added is
  // remembered per object; a second Constants on the same graph would add the same initializers
  // again.
  std::string operator()(const std::string& name) {
    if (added_.insert(name).second) graph_.initializer(tensor(name));
    return name;
  }

 private:
  static OnnxTensor tensor(const std::string& name) {
    std::vector<float> slotIndices(slots);
    std::iota(slotIndices.begin(), slotIndices.end(), 0.0f);
    std::vector<float> keep(width, 1.0f);
    // Columns 1 and 2 are cleared because readStep adds the voice sum and the sequence mark there;
    // otherwise the text flag of the row it read would be added to the voice sum.
    keep[1] = keep[2] = 0.0f;
    const std::map<std::string, OnnxTensor> table = {
        {"slotIndex", OnnxTensor::floats("slotIndex", {slots}, slotIndices)},
        {"zeroF", OnnxTensor::floats("zeroF", {}, {0.0f})},
        {"oneF", OnnxTensor::floats("oneF", {}, {1.0f})},
        {"minusOneF", OnnxTensor::floats("minusOneF", {}, {-1.0f})},
        {"lastSlotF", OnnxTensor::floats("lastSlotF", {}, {static_cast<float>(slots - 1)})},
        {"lastPrefillF", OnnxTensor::floats("lastPrefillF", {}, {255.0f})},
        {"notEos", OnnxTensor::floats("notEos", {}, {-10.0f})},
        {"noiseScale", OnnxTensor::floats("noiseScale", {}, {0.001f})},
        {"generatedRow", OnnxTensor::floats("generatedRow", {1, width}, oneHot(2))},
        {"voiceColumn", OnnxTensor::floats("voiceColumn", {1, width}, oneHot(1))},
        {"markColumn", OnnxTensor::floats("markColumn", {1, width}, oneHot(2))},
        {"keepColumns", OnnxTensor::floats("keepColumns", {1, width}, keep)},
        {"rowsShape", OnnxTensor::int64s("rowsShape", {2}, {slots, width})},
        {"jointRows", OnnxTensor::int64s("jointRows", {5}, {1, 1, -1, 16, 64})},
        {"splitRows", OnnxTensor::int64s("splitRows", {4}, {1, -1, 16, 64})},
        {"jointMask", OnnxTensor::int64s("jointMask", {5}, {1, 1, slots, 1, 1})},
        {"splitMask", OnnxTensor::int64s("splitMask", {4}, {1, slots, 1, 1})},
        {"prefillRows", OnnxTensor::int64s("prefillRows", {2}, {256, width})},
        {"oneRow", OnnxTensor::int64s("oneRow", {2}, {1, width})},
        {"scalar3", OnnxTensor::int64s("scalar3", {3}, {1, 1, 1})},
        {"tokenShape", OnnxTensor::int64s("tokenShape", {3}, {1, 1, width})},
        {"i0", OnnxTensor::int64s("i0", {1}, {0})},
        {"i1", OnnxTensor::int64s("i1", {1}, {1})},
        {"i2", OnnxTensor::int64s("i2", {1}, {2})},
        {"i3", OnnxTensor::int64s("i3", {1}, {3})},
        {"i32", OnnxTensor::int64s("i32", {1}, {32})},
        {"axis0", OnnxTensor::int64s("axis0", {1}, {0})},
        {"axis1", OnnxTensor::int64s("axis1", {1}, {1})},
        {"axis2", OnnxTensor::int64s("axis2", {1}, {2})},
    };
    return table.at(name);
  }

  OnnxGraph& graph_;
  std::set<std::string> added_;
};

// `out` = `cache` with the slots of `mask` ([512] of 0/1) replaced by `rows` ([n, 1024],
// n = 1 or 512), for one cache tensor of the layout.
void writeRows(OnnxGraph& graph, Constants& c, const std::string& cache, const std::string& rows,
               const std::string& mask, bool joint, const std::string& out) {
  const std::string tag = out + "_";
  // The −1 dimension fits 512 rows or a single one, which then broadcasts over the slots. In the
  // joint layout the leading 1 broadcasts too, so keys and values receive the same rows.
  graph.node("Reshape", {rows, c(joint ? "jointRows" : "splitRows")}, {tag + "rows"});
  graph.node("Reshape", {mask, c(joint ? "jointMask" : "splitMask")}, {tag + "mask"});
  // out = cache + (rows − cache) × mask. With 5 in the cache and 42 in the new row the change is
  // 37, so mask 0 leaves 5 and mask 1 gives 42.
  graph.node("Sub", {tag + "rows", cache}, {tag + "change"});
  graph.node("Mul", {tag + "change", tag + "mask"}, {tag + "masked"});
  graph.node("Add", {cache, tag + "masked"}, {out});
}

// The slot mask of position `p` ([1]): slot == p.
void slotMask(OnnxGraph& graph, Constants& c, const std::string& p, const std::string& out) {
  // The comparison is on floats, so a position that is fractional or outside 0 to 511 matches no
  // slot and nothing is written.
  graph.node("Equal", {c("slotIndex"), p}, {out + "_bool"});
  graph.node("Cast", {out + "_bool"}, {out}).attr("to", static_cast<int64_t>(TensorType::Float));
}

// Layer 0's keys as [512, 1024] rows ("keys"), given the float cache tensor name.
void keyRows(OnnxGraph& graph, Constants& c, const std::string& cache, bool joint) {
  if (joint) {
    graph.node("Slice", {cache, c("i0"), c("i1"), c("axis0")}, {"keyHalf"});
    graph.node("Reshape", {"keyHalf", c("rowsShape")}, {"keys"});
  } else {
    graph.node("Reshape", {cache, c("rowsShape")}, {"keys"});
  }
}

// One value column of "keys" summed: [] float.
void columnSum(OnnxGraph& graph, Constants& c, const std::string& start, const std::string& end,
               const std::string& out) {
  graph.node("Slice", {"keys", start, end, c("axis1")}, {out + "_column"});
  graph.node("ReduceSum", {out + "_column"}, {out}).attr("keepdims", int64_t{0});
}

// From "keys", position `p` and the input sequence: "stepRow" ([1, 1024]) and "eosValue" ([]).
void readStep(OnnxGraph& graph, Constants& c, const std::string& p, const std::string& sequence) {
  // The flags are 0 or 1, so the column sums count rows. They come from the cache as it was before
  // this step's write, so the frame being made is not counted yet.
  columnSum(graph, c, c("i1"), c("i2"), "textRows");
  columnSum(graph, c, c("i2"), c("i3"), "generatedRows");
  // The slot to read: p − text rows.
  graph.node("Sub", {p, "textRows"}, {"readAt"});
  // With 3 voice rows and 2 text rows the first step is at position 5 and reads slot 3, the first
  // text row. The next reads slot 4, the one after it slot 5, a generated row whose value 0 is 0.
  // This needs the text rows to come directly before the generated ones. The clip keeps Gather's
  // index inside the 512 rows.
  graph.node("Clip", {"readAt", c("zeroF"), c("lastSlotF")}, {"readClipped"});
  graph.node("Cast", {"readClipped"}, {"readIndex"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  graph.node("Gather", {"keys", "readIndex"}, {"readRow"}).attr("axis", int64_t{0});  // [1, 1024]
  // The voice: value 0 summed over rows that are neither text nor generated.
  graph.node("Slice", {"keys", c("i0"), c("i1"), c("axis1")}, {"column0"});
  graph.node("Slice", {"keys", c("i1"), c("i2"), c("axis1")}, {"column1"});
  graph.node("Slice", {"keys", c("i2"), c("i3"), c("axis1")}, {"column2"});
  graph.node("Sub", {c("oneF"), "column1"}, {"notText"});
  // 1 − text flag − generated flag is 1 for voice rows and also for empty slots, which add nothing
  // because their value 0 is 0.
  graph.node("Sub", {"notText", "column2"}, {"voiceRowMask"});
  graph.node("Mul", {"column0", "voiceRowMask"}, {"voiceValues"});
  graph.node("ReduceSum", {"voiceValues"}, {"voiceSum"}).attr("keepdims", int64_t{0});
  // The sequence mark: −1 for NaN, else value 0.
  graph.node("Reshape", {sequence, c("i32")}, {"sequenceFlat"});
  graph.node("Slice", {"sequenceFlat", c("i0"), c("i1"), c("axis0")}, {"sequenceFirst"});
  // NaN has to be replaced before the multiplication with markColumn: NaN times the zeros there is
  // NaN, which would spread over the whole of stepRow.
  graph.node("IsNaN", {"sequenceFirst"}, {"sequenceNaN"});
  graph.node("Where", {"sequenceNaN", c("minusOneF"), "sequenceFirst"}, {"sequenceMark"});
  graph.node("Mul", {"readRow", c("keepColumns")}, {"kept"});
  graph.node("Mul", {c("voiceColumn"), "voiceSum"}, {"voicePart"});
  graph.node("Mul", {c("markColumn"), "sequenceMark"}, {"markPart"});
  graph.node("Add", {"kept", "voicePart"}, {"withVoice"});
  graph.node("Add", {"withVoice", "markPart"}, {"stepRow"});
  // With 2 text rows the steps that find 0 or 1 generated rows give −10 and the third gives 0.
  // With no text rows the very first step gives 0.
  graph.node("GreaterOrEqual", {"generatedRows", "textRows"}, {"spoken"});
  graph.node("Where", {"spoken", c("zeroF"), c("notEos")}, {"eosValue"});
}

}  // namespace

// The three models share the same write and differ in its rows, mask and position increment; the
// flowlm step also reads layer 0 for its two extra outputs. Output names come from
// pocketTtsLayerKeys, so graph and keys agree.
OnnxGraph pocketTtsCacheGraph(PocketTtsCacheModel model, PocketTtsCacheLayout layout, int layers) {
  const bool joint = layout == PocketTtsCacheLayout::joint;
  OnnxGraph graph("pocket_cache_model");
  Constants c(graph);
  const PocketTtsLayerKeys keys = pocketTtsLayerKeys(model, layout, layers);
  switch (model) {
    case PocketTtsCacheModel::condStep:
      graph.input("conditioning", TensorType::Float, {1, 1, width});
      graph.node("Reshape", {"conditioning", c("oneRow")}, {"newRows"});
      break;
    case PocketTtsCacheModel::condPrefill:
      graph.input("conditioning", TensorType::Float, {1, 256, width}).input("valid_len", TensorType::Float, {1});
      graph.node("Reshape", {"conditioning", c("prefillRows")}, {"prefillTable"});
      break;
    case PocketTtsCacheModel::flowlmStep:
      graph.input("sequence", TensorType::Float, {1, 1, 32});
      if (joint) graph.input("bos_emb", TensorType::Float, {32});
      graph.output(*keys.transformerOut, TensorType::Float, {1, 1, width});
      graph.output(*keys.eosLogit, TensorType::Float, {1, 1, 1});
      break;
  }
  for (int layer = 0; layer < layers; ++layer) {
    const std::string p = layerName("position", layer);
    const std::string cache = layerName(joint ? "cache" : "k_cache", layer);
    graph.input(cache, TensorType::Float, dims(cacheShape(layout))).input(p, TensorType::Float, {1});
    if (!joint) graph.input(layerName("v_cache", layer), TensorType::Float, dims(cacheShape(layout)));
    graph.output(keys.cacheKeys[layer], TensorType::Float, dims(cacheShape(layout)));
    if (!joint) graph.output((*keys.vCacheKeys)[layer], TensorType::Float, dims(cacheShape(layout)));
    graph.output(keys.positionKeys[layer], TensorType::Float, {1});
    const std::string tag = "layer" + std::to_string(layer) + "_";
    std::string rows = "newRows";
    if (model == PocketTtsCacheModel::condPrefill) {
      // Slot s takes conditioning row s − p when that lies in [0, valid_len).
      graph.node("Sub", {c("slotIndex"), p}, {tag + "offset"});
      graph.node("GreaterOrEqual", {tag + "offset", c("zeroF")}, {tag + "after"});
      graph.node("Less", {tag + "offset", "valid_len"}, {tag + "before"});
      graph.node("And", {tag + "after", tag + "before"}, {tag + "inside"});
      graph.node("Cast", {tag + "inside"}, {tag + "mask"}).attr("to", static_cast<int64_t>(TensorType::Float));
      // Gather needs an index for each slot, so offsets outside the table are clipped to 0 to 255.
      // The mask drops the rows picked up that way, as long as valid_len is at most 256.
      graph.node("Clip", {tag + "offset", c("zeroF"), c("lastPrefillF")}, {tag + "clipped"});
      graph.node("Cast", {tag + "clipped"}, {tag + "index"}).attr("to", static_cast<int64_t>(TensorType::Int64));
      graph.node("Gather", {"prefillTable", tag + "index"}, {tag + "rows"}).attr("axis", int64_t{0});
      rows = tag + "rows";
    } else {
      slotMask(graph, c, p, tag + "mask");
      if (model == PocketTtsCacheModel::flowlmStep) rows = c("generatedRow");
    }
    // The tensor names in keyRows and readStep are fixed, so running them for a second layer would
    // define the same names twice. They read the input cache, not the result of writeRows.
    if (model == PocketTtsCacheModel::flowlmStep && layer == 0) {
      keyRows(graph, c, cache, joint);
      readStep(graph, c, p, "sequence");
      graph.node("Reshape", {"stepRow", c("tokenShape")}, {*keys.transformerOut});
      graph.node("Reshape", {"eosValue", c("scalar3")}, {*keys.eosLogit});
    }
    writeRows(graph, c, cache, rows, tag + "mask", joint, keys.cacheKeys[layer]);
    if (!joint) writeRows(graph, c, layerName("v_cache", layer), rows, tag + "mask", false, (*keys.vCacheKeys)[layer]);
    // Prefill advances by the number of valid vectors, not by the 256 it was handed, so the next
    // write begins right after the last valid row.
    graph.node("Add", {p, model == PocketTtsCacheModel::condPrefill ? "valid_len" : c("oneF")},
               {keys.positionKeys[layer]});
  }
  return graph;
}

OnnxGraph pocketTtsFlowDecoderGraph(const std::string& outputName) {
  OnnxGraph graph("flow_decoder");
  graph.input("transformer_out", TensorType::Float, {1, width})
      .input("latent_init", TensorType::Float, {1, 32})
      .output(outputName, TensorType::Float, {1, 32})
      .initializer(OnnxTensor::floats("noiseScale", {}, {0.001f}))
      .initializer(OnnxTensor::int64s("i0", {1}, {0}))
      .initializer(OnnxTensor::int64s("i32", {1}, {32}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}));
  graph.node("Slice", {"transformer_out", "i0", "i32", "axis1"}, {"head"});
  // The noise leaves a trace in the latent without hiding the token: token 42 with noise 3 gives
  // 42.003, which readStandInFrame rounds to 42.
  graph.node("Mul", {"latent_init", "noiseScale"}, {"scaledNoise"});
  graph.node("Add", {"head", "scaledNoise"}, {outputName});
  return graph;
}

// The frame is 32 latent values, 1 counter and 1887 zeros, 1920 samples in all. For the next frame
// the caller has to feed var_9 back as attn0_offset and var_4 as conv0_prev, as pocketTtsMimiKeys
// pairs them.
OnnxGraph pocketTtsMimiGraph() {
  OnnxGraph graph("mimi_decoder");
  graph.input("latent", TensorType::Float, {1, 32})
      .input("attn0_offset", TensorType::Float, {1})
      .input("conv0_prev", TensorType::Float, {1, 4})
      .output("var_812", TensorType::Float, {1, 1, 1920})
      .output("var_9", TensorType::Float, {1})
      .output("var_4", TensorType::Float, {1, 4})
      .initializer(OnnxTensor::floats("sampleScale", {}, {1.0f / 4096}))
      .initializer(OnnxTensor::floats("oneF", {}, {1.0f}))
      .initializer(OnnxTensor::floats("silence", {1, 1920 - 33}, std::vector<float>(1920 - 33, 0.0f)))
      .initializer(OnnxTensor::int64s("i0", {1}, {0}))
      .initializer(OnnxTensor::int64s("i4", {1}, {4}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("cell", {2}, {1, 1}))
      .initializer(OnnxTensor::int64s("frameShape", {3}, {1, 1, 1920}));
  graph.node("Add", {"attn0_offset", "oneF"}, {"var_9"});
  graph.node("Slice", {"latent", "i0", "i4", "axis1"}, {"latentHead"});
  graph.node("Add", {"conv0_prev", "latentHead"}, {"var_4"});
  // 4096 is a power of two, so the scaling loses nothing and multiplying brings the value back: 42
  // becomes 0.01025390625 and then 42 again.
  graph.node("Mul", {"latent", "sampleScale"}, {"latentSamples"});
  // Uses the counter from before the increment, so the first frame reports the starting value
  // itself.
  graph.node("Mul", {"attn0_offset", "sampleScale"}, {"counterSample"});
  graph.node("Reshape", {"counterSample", "cell"}, {"counterCell"});
  graph.node("Concat", {"latentSamples", "counterCell", "silence"}, {"frame"}).attr("axis", int64_t{1});
  graph.node("Reshape", {"frame", "frameShape"}, {"var_812"});
  return graph;
}

// Both functions work on the same buffers: a buffer is registered once as a state and appears in
// both graphs as an _in and _out pair. Only prefill returns a new position; after generate the
// caller has to advance it by one.
std::filesystem::path writePocketTtsStateModel(const std::filesystem::path& folder, int layers) {
  const std::vector<std::int64_t> bufferShape{1, slots, 16, 64};
  CompiledModelOptions options;
  OnnxGraph prefill("prefill"), generate("generate");
  Constants p(prefill), g(generate);
  for (OnnxGraph* graph : {&prefill, &generate}) graph->input("position", TensorType::Float, {1});
  prefill.input("conditioning", TensorType::Float, {1, 256, width})
      .input("valid_len", TensorType::Float, {1})
      .output("new_position", TensorType::Float, {1});
  prefill.node("Reshape", {"conditioning", p("prefillRows")}, {"prefillTable"});
  prefill.node("Sub", {p("slotIndex"), "position"}, {"offset"});
  prefill.node("GreaterOrEqual", {"offset", p("zeroF")}, {"after"});
  prefill.node("Less", {"offset", "valid_len"}, {"before"});
  prefill.node("And", {"after", "before"}, {"inside"});
  prefill.node("Cast", {"inside"}, {"prefillMask"}).attr("to", static_cast<int64_t>(TensorType::Float));
  prefill.node("Clip", {"offset", p("zeroF"), p("lastPrefillF")}, {"clipped"});
  prefill.node("Cast", {"clipped"}, {"index"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  prefill.node("Gather", {"prefillTable", "index"}, {"prefillRowsOut"}).attr("axis", int64_t{0});
  prefill.node("Add", {"position", "valid_len"}, {"new_position"});

  generate.input("sequence", TensorType::Float, {1, 1, 32})
      .input("latent_init", TensorType::Float, {1, 32})
      .output("latent_final", TensorType::Float, {1, 32})
      .output("is_eos", TensorType::Float, {1, 1, 1});
  slotMask(generate, g, "position", "generateMask");

  for (int layer = 0; layer < layers; ++layer) {
    for (const char* word : {"k_cache", "v_cache"}) {
      const std::string name = layerName(word, layer);
      options.states.push_back({name, "Float16", bufferShape, name + "_in", name + "_out"});
      for (OnnxGraph* graph : {&prefill, &generate}) {
        graph->input(name + "_in", TensorType::Float16, dims(bufferShape))
            .output(name + "_out", TensorType::Float16, dims(bufferShape));
        // The states are half precision while rows and masks are float, so a buffer is widened
        // before the arithmetic and narrowed after it. Half precision holds consecutive whole
        // numbers exactly up to 2048, which limits the token ids that survive.
        graph->node("Cast", {name + "_in"}, {name + "_float"}).attr("to", static_cast<int64_t>(TensorType::Float));
      }
      writeRows(prefill, p, name + "_float", "prefillRowsOut", "prefillMask", false, name + "_written");
      writeRows(generate, g, name + "_float", g("generatedRow"), "generateMask", false, name + "_written");
      for (OnnxGraph* graph : {&prefill, &generate})
        graph->node("Cast", {name + "_written"}, {name + "_out"}).attr("to", static_cast<int64_t>(TensorType::Float16));
    }
  }
  // Comes after the loop because a node added there defines k_cache0_float, and ONNX wants
  // producers before consumers; `layers` therefore has to be at least 1. The tensor holds layer 0
  // as it was before this call's write.
  keyRows(generate, g, "k_cache0_float", false);
  readStep(generate, g, "position", "sequence");
  generate.node("Slice", {"stepRow", g("i0"), g("i32"), g("axis1")}, {"head"});
  generate.node("Mul", {"latent_init", g("noiseScale")}, {"scaledNoise"});
  generate.node("Add", {"head", "scaledNoise"}, {"latent_final"});
  generate.node("Reshape", {"eosValue", g("scalar3")}, {"is_eos"});
  return vesk::testing::writeCompiledBundle(folder, {{"prefill", &prefill}, {"generate", &generate}}, options);
}

PocketTtsLayerKeys pocketTtsLayerKeys(PocketTtsCacheModel model, PocketTtsCacheLayout layout, int layers) {
  const bool step = model == PocketTtsCacheModel::flowlmStep;
  if (layout == PocketTtsCacheLayout::split) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int layer = 0; layer < layers; ++layer) {
      keys.cacheKeys.push_back(layerName("new_k_cache", layer));
      keys.vCacheKeys->push_back(layerName("new_v_cache", layer));
      keys.positionKeys.push_back(layerName("new_position", layer));
    }
    if (step) {
      keys.transformerOut = "transformer_out";
      keys.eosLogit = "is_eos";
    }
    return keys;
  }
  PocketTtsLayerKeys keys;
  for (int layer = 0; layer < layers; ++layer) {
    // Layer 0 gives new_cache_1_out and var_700, layer 1 gives new_cache_3_out and var_701, so the
    // number in a cache name is not the layer index.
    keys.cacheKeys.push_back("new_cache_" + std::to_string(2 * layer + 1) + "_out");
    keys.positionKeys.push_back("var_" + std::to_string(700 + layer));
  }
  if (step) {
    keys.transformerOut = "var_1501";
    keys.eosLogit = "var_1502";
  }
  return keys;
}

// Names and shapes are repeated by hand from pocketTtsMimiGraph and have to change with it.
// stateMapping goes from a state's input to its output.
PocketTtsMimiKeys pocketTtsMimiKeys() {
  PocketTtsMimiKeys keys;
  keys.audioOutput = "var_812";
  keys.stateMapping = {{"attn0_offset", "var_9"}, {"conv0_prev", "var_4"}};
  keys.stateShapes = {{"attn0_offset", {1}}, {"conv0_prev", {1, 4}}};
  return keys;
}

// Row 0 is flagged as well, so token 0 counts as a text row although its value 0 is 0.
std::vector<float> standInEmbedTable(int rows) {
  std::vector<float> table(static_cast<std::size_t>(rows) * width, 0.0f);
  for (int row = 0; row < rows; ++row) {
    table[static_cast<std::size_t>(row) * width] = static_cast<float>(row);
    table[static_cast<std::size_t>(row) * width + 1] = 1.0f;
  }
  return table;
}

std::shared_ptr<PocketTtsConstantsBundle> standInConstants(int tableRows, bool withBosBeforeVoice) {
  std::vector<float> bos(32, 0.0f);
  // In the sequence mark 0.5 sets this latent apart from NaN, which reads as −1, and from a latent
  // of zeros, which reads as 0.
  bos[0] = 0.5f;
  return std::make_shared<PocketTtsConstantsBundle>(PocketTtsConstantsBundle{
      .bosEmbedding = std::move(bos),
      .textEmbedTable = standInEmbedTable(tableRows),
      .tokenizer = SentencePieceTokenizer(pockettest::tokenizerModel()),
      .bosBeforeVoice = withBosBeforeVoice ? std::optional(std::vector<float>(width, 0.0f)) : std::nullopt});
}

// A layer holds seqLen rows for keys and as many for values, so 3 positions take 6 × 1024 = 6144
// floats. Once they are in the cache, readStep sums the key rows: code 3.5 over 3 positions gives
// 10.5.
PocketTtsVoiceData standInSnapshotVoice(float code, int layers, int seqLen) {
  auto snapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>();
  snapshot->cacheSeqLen = seqLen;
  for (int layer = 0; layer < layers; ++layer) {
    PocketTtsVoiceCacheSnapshot::LayerCache cache;
    cache.cache.assign(static_cast<std::size_t>(2 * seqLen * width), 0.0f);
    for (int row = 0; row < 2 * seqLen; ++row) cache.cache[static_cast<std::size_t>(row) * width] = code;
    cache.offset = seqLen;
    snapshot->layers.push_back(std::move(cache));
  }
  PocketTtsVoiceData voice;
  voice.cacheSnapshot = std::move(snapshot);
  return voice;
}

PocketTtsVoiceData standInClonedVoice(float code, int frames) {
  PocketTtsVoiceData voice;
  voice.promptLength = frames;
  voice.audioPrompt.assign(static_cast<std::size_t>(frames) * width, 0.0f);
  for (int frame = 0; frame < frames; ++frame) voice.audioPrompt[static_cast<std::size_t>(frame) * width] = code;
  return voice;
}

void writeStandInMimiState(const std::filesystem::path& root) {
  const std::filesystem::path stateFolder = root / "constants_bin" / "mimi_init_state";
  std::filesystem::create_directories(stateFolder);
  // The decoder's attn0_offset is a float, so the int start value is converted first; its own
  // bytes would stand for another number.
  const float counterStart = standInMimiCounterStart;
  std::ofstream(stateFolder / "attn0_offset.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(&counterStart), sizeof counterStart);
}

// Needs at least 33 samples, otherwise at() throws. Rounding removes the added noise from the
// token; voice and sequenceMark can be fractional, so they stay floats and still contain noise /
// 1000.
StandInFrame readStandInFrame(const std::vector<float>& samples) {
  StandInFrame frame;
  frame.token = static_cast<int>(std::lround(samples.at(0) * 4096));
  frame.voice = samples.at(1) * 4096;
  frame.sequenceMark = samples.at(2) * 4096;
  frame.counter = static_cast<int>(std::lround(samples.at(32) * 4096));
  return frame;
}

}  // namespace corvane::standin
