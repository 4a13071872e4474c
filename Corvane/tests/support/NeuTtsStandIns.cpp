#include "Corvane/tests/support/NeuTtsStandIns.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Corvane/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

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
  for (int byte = 0; byte < 256; ++byte) vocab[byteChars[byte]] = byte;
  const std::vector<std::pair<std::string, std::string>> merges{{"h", "e"}, {"l", "l"},  {"he", "ll"}, {"hell", "o"},
                                                                {"Ġ", "t"}, {"Ġt", "h"}, {"Ġth", "e"}};
  json mergeList = json::array();
  for (const auto& [left, right] : merges) {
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

void runNeuTtsBpeReference(const std::vector<std::string>& strings, const fs::path& dir, int merges) {
  writeText(dir / "strings.json", json(strings).dump());
  const std::string command = "/usr/bin/python3 '" CORVANE_TEST_SUPPORT_DIR "/neutts_bpe_reference.py' '" +
                              (dir / "strings.json").string() + "' '" + dir.string() + "' " + std::to_string(merges);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the BPE reference failed: " + command);
}

}  // namespace corvane::standin
