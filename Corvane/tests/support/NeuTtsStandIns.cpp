/*
 * Writes a small set of NeuTTS assets (tokenizer, three ONNX models and voice references) and
 * reads codes back out of the audio they produce. The prefill graph stores the prompt's ids and
 * length in the key and value caches, and the decode graph looks them up there to choose each next
 * id. The codec graph turns every code into a frame with two tones, which `decodeNeuTtsAudio`
 * measures to recover the code. A test can therefore follow text from the prompt to the sound. The
 * caches' layout is shared by both language graphs and `neuTtsStandInShape`, so these change
 * together.
 */
#include "Corvane/tests/support/NeuTtsStandIns.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Corvane/TTS/NeuTts/NeuTtsModelNames.hpp"
#include "Corvane/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary);
  stream << text;
  if (!stream) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void writeNeuTtsTokenizer(const fs::path& file) {
  const auto byteChars = NeuTtsBpeTokenizer::bytesToUnicode();
  json vocab = json::object();
  // Each byte's id is its own value, so text that no merge touches encodes to its plain bytes.
  for (int byte = 0; byte < 256; ++byte) vocab[byteChars[byte]] = byte;
  // The order is the merge rank, and a pair may only use pieces made before it: "hello" goes
  // through "he", "ll" and "hell". "Ġ" is how byte-level BPE writes a space.
  const std::vector<std::pair<std::string, std::string>> merges{{"h", "e"}, {"l", "l"},  {"he", "ll"}, {"hell", "o"},
                                                                {"Ġ", "t"}, {"Ġt", "h"}, {"Ġth", "e"}};
  json mergeList = json::array();
  for (const auto& [left, right] : merges) {
    // The list's size is read before the pair is added, so ids run on from the bytes: "he" is 256,
    // "hello" 259 and "Ġthe" 262.
    vocab[left + right] = 256 + static_cast<int>(mergeList.size());
    mergeList.push_back(left + " " + right);
  }
  json added = json::array();
  const auto add = [&](const std::string& content, std::int64_t id) {
    added.push_back({{"id", id}, {"content", content}, {"special", true}});
  };
  add("<|TEXT_PROMPT_START|>", NeuTtsIds::textPromptStart);
  add("<|TEXT_PROMPT_END|>", NeuTtsIds::textPromptEnd);
  add("<|SPEECH_GENERATION_START|>", NeuTtsIds::speechGenerationStart);
  add("<|SPEECH_GENERATION_END|>", NeuTtsIds::speechGenerationEnd);
  // Emotion ids follow the order of the `emotions` list, one after another from `firstEmotion`.
  for (std::size_t i = 0; i < NeuTtsConstants::emotions.size(); ++i) {
    std::string upper(NeuTtsConstants::emotions[i]);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    add("<|" + upper + "|>", NeuTtsIds::firstEmotion + static_cast<std::int64_t>(i));
  }
  add("<|speech_0|>", NeuTtsIds::speechBase);
  const json root{{"version", "1.0"},
                  {"added_tokens", added},
                  {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
                  {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}}}};
  writeText(file, root.dump());
}

void writeNeuTtsRunTokenizer(const fs::path& file, char character, int doublings) {
  const auto byteChars = NeuTtsBpeTokenizer::bytesToUnicode();
  json vocab = json::object();
  for (int byte = 0; byte < 256; ++byte) vocab[byteChars[byte]] = byte;
  json merges = json::array();
  std::string run = byteChars[static_cast<unsigned char>(character)];
  for (int k = 1; k <= doublings; ++k) {
    // The pair is recorded before `run` doubles. For 'a' and three doublings the merges make "aa"
    // as 256, "aaaa" as 257 and eight letters as 258, so the piece length grows as a power of two.
    merges.push_back(run + " " + run);
    run += run;
    vocab[run] = 255 + k;
  }
  writeText(file, json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}}.dump());
}

namespace {

using vesk::testing::Dim;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

constexpr std::int64_t standInPositions = NeuTtsConstants::maxContext, standInChannels = 2;
constexpr std::int64_t standInLayerElements = standInPositions * standInChannels;  // one head
constexpr float logitPeak = 20.0f;

void scalar(OnnxGraph& graph, const std::string& name, float value) {
  graph.initializer(OnnxTensor::floats(name, {}, {value}));
}
void int64s(OnnxGraph& graph, const std::string& name, const std::vector<std::int64_t>& values) {
  graph.initializer(OnnxTensor::int64s(name, {static_cast<std::int64_t>(values.size())}, values));
}

// "logits" [1, vocabularySize]: `logitPeak` at the id in `target` ([1] float), 0 elsewhere.
void oneHotLogits(OnnxGraph& graph, const std::string& target, const std::string& output, int type) {
  // These names are fixed, so a graph can hold this block once, and its other helpers must not add
  // the same names again.
  scalar(graph, "zero", 0.0f);
  scalar(graph, "one", 1.0f);
  scalar(graph, "vocabulary", static_cast<float>(NeuTtsIds::vocabularySize));
  scalar(graph, "peak", logitPeak);
  int64s(graph, "logitsShape", {1, NeuTtsIds::vocabularySize});
  // Compares every id of the vocabulary with the target, both as floats; whole numbers are exact
  // in a float up to 2^24.
  graph.node("Range", {"zero", "vocabulary", "one"}, {"allIds"});
  graph.node("Equal", {"allIds", target}, {"isTarget"});
  graph.node("Cast", {"isTarget"}, {"hot"}).attr("to", 1);
  graph.node("Mul", {"hot", "peak"}, {"scaled"});
  // Type 1 is ONNX's float, which needs no conversion. For another type the result takes an inner
  // name and the cast below produces the real output.
  graph.node("Reshape", {"scaled", "logitsShape"}, {type == 1 ? output : "logits32"});
  if (type != 1) graph.node("Cast", {"logits32"}, {output}).attr("to", type);
}

// `target` = `spoken` + speech base where `speak`, else the end token; or the script's own.
void scriptedTarget(OnnxGraph& graph, NeuTtsScript script, const std::string& position, const std::string& speak,
                    const std::string& spoken) {
  // `speakRule` also reads "base", so it relies on this function being called for the same graph.
  scalar(graph, "base", static_cast<float>(NeuTtsIds::speechBase));
  scalar(graph, "end", static_cast<float>(NeuTtsIds::speechGenerationEnd));
  switch (script) {
    case NeuTtsScript::speaksPrompt:
      graph.node("Add", {spoken, "base"}, {"speech"});
      graph.node("Where", {speak, "speech", "end"}, {"target"});
      break;
    case NeuTtsScript::neverEnds:
      scalar(graph, "cycle", 997.0f);
      // ONNX requires `fmod` 1 for a Mod over floats. The codes cycle through 0 to 996, so
      // position 1000 gives code 3, and the end token never comes up.
      graph.node("Mod", {position, "cycle"}, {"code"}).attr("fmod", 1);
      graph.node("Add", {"code", "base"}, {"target"});
      break;
    case NeuTtsScript::endsAtOnce:
      graph.node("Identity", {"end"}, {"target"});
      break;
  }
}

// speak = position < length and value < speech base.
void speakRule(OnnxGraph& graph, const std::string& position, const std::string& length, const std::string& value) {
  // The first test stops at the end of the prompt. The second lets only ids below the speech codes
  // be spoken, so reaching a speech code in the prompt also gives the end token.
  graph.node("Less", {position, length}, {"inPrompt"});
  graph.node("Less", {value, "base"}, {"isText"});
  graph.node("And", {"inPrompt", "isText"}, {"speak"});
}

OnnxGraph prefillGraph(const NeuTtsStandInOptions& options) {
  const std::int64_t width = NeuTtsConstants::prefillLength;
  OnnxGraph graph("neutts_prefill");
  graph.input("input_ids", TensorType::Int32, {1, width})
      .input("input_len", TensorType::Int32, {1})
      .output("logits_last", static_cast<TensorType>(options.logitsType), {1, NeuTtsIds::vocabularySize})
      .output("kv_k", TensorType::Float, {2, 1, standInPositions, standInChannels})
      .output("kv_v", TensorType::Float, {2, 1, standInPositions, standInChannels});
  // kv_k: the ids in channel 0 of layer 0; layer 1 empty.
  graph.node("Cast", {"input_ids"}, {"ids"}).attr("to", 1);
  // Pads list all the leading amounts and then all the trailing ones, so this adds zeros after the
  // ids up to the cache's full number of positions.
  int64s(graph, "padPositions", {0, 0, 0, standInPositions - width});
  graph.node("Pad", {"ids", "padPositions"}, {"positions"});
  int64s(graph, "lastAxis", {2});
  graph.node("Unsqueeze", {"positions", "lastAxis"}, {"column"});
  // The ids take channel 0 and the added channel is zero, so in the flattened layer the id of
  // position p sits at element p × 2.
  int64s(graph, "padChannels", {0, 0, 0, 0, 0, standInChannels - 1});
  graph.node("Pad", {"column", "padChannels"}, {"channels"});
  int64s(graph, "layerShape", {1, 1, standInPositions, standInChannels});
  graph.node("Reshape", {"channels", "layerShape"}, {"layer0"});
  // Adds an empty second layer behind the first, for the [2, 1, positions, channels] shape of the
  // output.
  int64s(graph, "padLayers", {0, 0, 0, 0, 1, 0, 0, 0});
  graph.node("Pad", {"layer0", "padLayers"}, {"kv_k"});
  // kv_v: the prompt length as layer 1's first value.
  graph.node("Cast", {"input_len"}, {"length"}).attr("to", 1);
  // One whole layer of zeros goes before the length and one layer less an element after it. That
  // makes two layers in total, with the length as the first element of the second.
  int64s(graph, "padLength", {standInLayerElements, standInLayerElements - 1});
  graph.node("Pad", {"length", "padLength"}, {"lengthFlat"});
  int64s(graph, "cacheShape", {2, 1, standInPositions, standInChannels});
  graph.node("Reshape", {"lengthFlat", "cacheShape"}, {"kv_v"});
  // The first token: prompt[1].
  int64s(graph, "flat", {-1});
  graph.node("Reshape", {"ids", "flat"}, {"idList"});
  // Prefill speaks prompt[1]; the decode graph goes on from prompt[2], so the two must agree on
  // this offset.
  int64s(graph, "second", {1});
  graph.node("Gather", {"idList", "second"}, {"value"});
  scalar(graph, "secondPosition", 1.0f);
  // The prompt's length serves as the position here, the same value the first decode step is
  // expected to see as `cur_len`.
  scriptedTarget(graph, options.script, "length", "speak", "value");
  if (options.script == NeuTtsScript::speaksPrompt) speakRule(graph, "secondPosition", "length", "value");
  oneHotLogits(graph, "target", "logits_last", options.logitsType);
  return graph;
}

OnnxGraph decodeGraph(const NeuTtsStandInOptions& options) {
  OnnxGraph graph("neutts_decode");
  graph.input("input_ids", TensorType::Int32, {1, 1}).input("cur_len", TensorType::Int32, {1});
  // The caches pass through unchanged, so every step sees the prompt as prefill left it. As
  // Float16 they hold whole numbers exactly only up to 2048; the small tokenizer's byte and merge
  // ids, up to 262, fit well within that.
  for (int layer = 0; layer < 2; ++layer) {
    for (const std::string kind : {"kv_k_", "kv_v_"}) {
      const std::string name = kind + std::to_string(layer);
      graph.input(name, TensorType::Float16, {1, standInPositions, standInChannels})
          .output(name + "_out", TensorType::Float16, {1, standInPositions, standInChannels});
      graph.node("Identity", {name}, {name + "_out"});
    }
  }
  graph.output("logits", static_cast<TensorType>(options.logitsType), {1, NeuTtsIds::vocabularySize});
  int64s(graph, "flat", {-1});
  graph.node("Cast", {"kv_k_0"}, {"keys"}).attr("to", 1);
  graph.node("Reshape", {"keys", "flat"}, {"prompt"});
  graph.node("Cast", {"kv_v_1"}, {"values"}).attr("to", 1);
  graph.node("Reshape", {"values", "flat"}, {"valueList"});
  int64s(graph, "first", {0});
  graph.node("Gather", {"valueList", "first"}, {"length"});
  // The next id depends on this position and the caches alone; `input_ids` is declared, but no
  // node reads it.
  graph.node("Cast", {"cur_len"}, {"position"}).attr("to", 1);
  // The id to speak next: prompt[position − length + 2], read at channel 0.
  scalar(graph, "two", 2.0f);
  // For a prompt of 5 ids, positions 5, 6 and 7 speak prompt[2], prompt[3] and prompt[4]. Position
  // 8 reads at 5, which is no longer below the length, so the end token follows.
  graph.node("Sub", {"position", "length"}, {"offset"});
  graph.node("Add", {"offset", "two"}, {"readAt"});
  scalar(graph, "channels", static_cast<float>(standInChannels));
  graph.node("Mul", {"readAt", "channels"}, {"elementAt"});
  scalar(graph, "lastElement", static_cast<float>(standInLayerElements - 1));
  scalar(graph, "firstElement", 0.0f);
  // The index is held within the layer because a Gather out of range would fail the run. What a
  // clamped read returns does not matter to the spoken text, as `speakRule` tests the unclamped
  // `readAt`.
  graph.node("Min", {"elementAt", "lastElement"}, {"below"});
  graph.node("Max", {"below", "firstElement"}, {"clamped"});
  // Type 7 is ONNX's int64; Gather does not take float indices.
  graph.node("Cast", {"clamped"}, {"index"}).attr("to", 7);
  graph.node("Gather", {"prompt", "index"}, {"value"});
  scriptedTarget(graph, options.script, "position", "speak", "value");
  if (options.script == NeuTtsScript::speaksPrompt) speakRule(graph, "readAt", "length", "value");
  oneHotLogits(graph, "target", "logits", options.logitsType);
  return graph;
}

OnnxGraph codecGraph(const NeuTtsStandInOptions& options) {
  const auto hop = NeuTtsConstants::hopLength;
  OnnxGraph graph("neutts_codec");
  graph.input("codes", TensorType::Int32, {1, "n"})
      .output("audio", static_cast<TensorType>(options.audioType), {1, "samples"});
  graph.node("Cast", {"codes"}, {"codeValues"}).attr("to", 1);
  // One code per row, so that multiplying by the row of sample positions broadcasts to one frame
  // per code.
  int64s(graph, "column", {-1, 1});
  graph.node("Reshape", {"codeValues", "column"}, {"c"});
  scalar(graph, "hundred", 100.0f);
  // Splits a code into its last two digits and the rest. Code 1234 gives low 34 and high 12, which
  // become 35 and 132 cycles per frame.
  graph.node("Mod", {"c", "hundred"}, {"low"}).attr("fmod", 1);
  graph.node("Div", {"c", "hundred"}, {"scaledHigh"});
  graph.node("Floor", {"scaledHigh"}, {"high"});
  // Low parts use 1 to 100 cycles and high parts start at 120, so the two tones never share a
  // frequency. Starting at 1 also keeps code part 0 audible.
  scalar(graph, "lowStart", 1.0f);
  scalar(graph, "highStart", 120.0f);
  graph.node("Add", {"low", "lowStart"}, {"lowCycles"});
  graph.node("Add", {"high", "highStart"}, {"highCycles"});
  scalar(graph, "zero", 0.0f);
  scalar(graph, "hop", static_cast<float>(hop));
  scalar(graph, "one", 1.0f);
  graph.node("Range", {"zero", "hop", "one"}, {"n"});
  // Every tone makes a whole number of cycles per frame, which lets the reader tell the tones
  // apart by correlation over exactly one frame.
  scalar(graph, "radiansPerSample", static_cast<float>(2 * M_PI / hop));
  graph.node("Mul", {"n", "radiansPerSample"}, {"phaseStep"});
  scalar(graph, "amplitude", 0.3f);
  for (const std::string tone : {"low", "high"}) {
    graph.node("Mul", {tone + "Cycles", "phaseStep"}, {tone + "Phase"});
    graph.node("Sin", {tone + "Phase"}, {tone + "Wave"});
    graph.node("Mul", {tone + "Wave", "amplitude"}, {tone + "Tone"});
  }
  graph.node("Add", {"lowTone", "highTone"}, {"frames"});
  // Lays the rows end to end, so n codes give n × `hop` samples in the order of the codes.
  int64s(graph, "audioShape", {1, -1});
  graph.node("Reshape", {"frames", "audioShape"}, {options.audioType == 1 ? "audio" : "audio32"});
  if (options.audioType != 1) graph.node("Cast", {"audio32"}, {"audio"}).attr("to", options.audioType);
  return graph;
}

}  // namespace

// These numbers repeat the state shapes declared in `decodeGraph`; a cache built from other ones
// would not fit the model's inputs.
NeuTtsCacheShape neuTtsStandInShape() {
  return {.layerCount = 2, .kvHeads = 1, .maxContext = standInPositions, .headDim = standInChannels};
}

fs::path writeNeuTtsModels(const fs::path& folder, const NeuTtsStandInOptions& options) {
  using vesk::testing::CompiledModelOptions;
  using vesk::testing::writeCompiledModel;
  writeCompiledModel(folder / ModelNames::NeuTts::prefillFile, prefillGraph(options));
  CompiledModelOptions stateful;
  for (int layer = 0; layer < 2; ++layer)
    for (const std::string kind : {"kv_k_", "kv_v_"}) {
      const std::string name = kind + std::to_string(layer);
      // Pairs each cache input with its `_out` output, so that the runtime carries it from step to
      // step. Prefill and codec are written without states.
      stateful.states.push_back({name, "Float16", {1, standInPositions, standInChannels}, name, name + "_out"});
    }
  writeCompiledModel(folder / ModelNames::NeuTts::decodeFile, decodeGraph(options), stateful);
  writeCompiledModel(folder / ModelNames::NeuTts::codecFile, codecGraph(options));
  return folder;
}

fs::path writeNeuTtsAssets(const fs::path& folder, const NeuTtsStandInOptions& options) {
  writeNeuTtsModels(folder, options);
  writeNeuTtsTokenizer(folder / ModelNames::NeuTts::tokenizerFile);
  // Every speaker gets the same short reference, so a test can ask for any of them without writing
  // files of its own.
  for (const std::string_view speaker : NeuTtsConstants::speakers)
    writeNeuTtsReference(folder / "samples" / (std::string(speaker) + ".json"), {7, 8}, "Hi.");
  return folder;
}

void writeNeuTtsReference(const fs::path& file, const std::vector<std::int64_t>& codes, const std::string& text) {
  writeText(file, json{{"codes", codes}, {"text", text}}.dump());
}

std::vector<std::int64_t> decodeNeuTtsAudio(const std::vector<float>& samples) {
  constexpr std::size_t hop = NeuTtsConstants::hopLength;
  constexpr int lastCycles = 219;
  // cos and sin of every tone the codec makes, over one frame.
  static const std::vector<std::vector<std::pair<double, double>>> tones = [] {
    // Index 0 stays empty so that the cycle count can be used directly as the index.
    std::vector<std::vector<std::pair<double, double>>> table(lastCycles + 1);
    for (int cycles = 1; cycles <= lastCycles; ++cycles)
      for (std::size_t n = 0; n < hop; ++n) {
        const double phase = 2 * M_PI * cycles * static_cast<double>(n) / static_cast<double>(hop);
        table[cycles].emplace_back(std::cos(phase), std::sin(phase));
      }
    return table;
  }();
  // Correlates the frame with the cosine and sine of each tone and compares the summed squares, so
  // neither phase nor overall loudness changes the choice.
  const auto strongest = [&](const float* frame, int first, int last) {
    int best = first;
    double bestPower = -1;
    for (int cycles = first; cycles <= last; ++cycles) {
      double re = 0, im = 0;
      for (std::size_t n = 0; n < hop; ++n) {
        re += frame[n] * tones[cycles][n].first;
        im += frame[n] * tones[cycles][n].second;
      }
      // The power starts at −1, so even a silent frame settles on the first tone of each range and
      // reads as code 0.
      if (re * re + im * im > bestPower) bestPower = re * re + im * im, best = cycles;
    }
    return best;
  };
  std::vector<std::int64_t> codes;
  // Frames are counted from the first sample, so the audio must begin on a frame boundary; an
  // incomplete frame at the end is left out.
  for (std::size_t start = 0; start + hop <= samples.size(); start += hop) {
    const float* frame = samples.data() + start;
    // Undoes the codec's split: 132 and 35 cycles give 12 × 100 + 35 − 1 = 1234. With 219 as the
    // highest tone, codes from 0 to 9999 can be recovered.
    codes.push_back((strongest(frame, 120, lastCycles) - 120) * 100 + strongest(frame, 1, 100) - 1);
  }
  return codes;
}

void runNeuTtsBpeReference(const std::vector<std::string>& strings, const fs::path& dir, int merges) {
  // The script is handed this file's path, so it has to be written before the command runs.
  writeText(dir / "strings.json", json(strings).dump());
  const std::string command = "/usr/bin/python3 '" CORVANE_TEST_SUPPORT_DIR "/neutts_bpe_reference.py' '" +
                              (dir / "strings.json").string() + "' '" + dir.string() + "' " + std::to_string(merges);
  // The call waits for the script to finish, so whatever it writes to `dir` is there on return; a
  // nonzero status becomes an exception.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the BPE reference failed: " + command);
}

}  // namespace corvane::standin
