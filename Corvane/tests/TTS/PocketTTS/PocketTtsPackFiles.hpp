#pragma once
// The files of a PocketTTS language pack's "constants_bin" folder, made by the tests: raw
// float files and safetensors voice files whose values say where they lie.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"

namespace corvane::pockettest {

std::string floatBytes(const std::vector<float>& values);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

// A safetensors image: the header's length (8 bytes, little-endian), the header, `data`.
std::string safetensorsImage(const nlohmann::json& header, const std::string& data);

// A preset voice's tensors before they are written, for tests to spoil.
struct VoiceTensors {
  nlohmann::json header;
  std::string data;
  std::string image() const { return safetensorsImage(header, data); }
};

// The tensors of `snapshot`, and its voice file.
VoiceTensors voiceTensors(const PocketTtsVoiceCacheSnapshot& snapshot);
std::string safetensorsVoice(const PocketTtsVoiceCacheSnapshot& snapshot);

// Value k of layer l's cache is voiceCacheValue(l, k); layer l's offset is l modulo
// positions + 1, a position of its cache or just past its last.
float voiceCacheValue(int layer, int index);
VoiceTensors presetVoice(int layers, int positions);

// A "tokenizer.model" of the pieces "▁" and "a" … "z" (ids 0 … 26), each with score -1.
std::string tokenizerModel();

// "bos_emb.bin" (value i is 0.5 + i), "tokenizer.model", "text_embed_table.bin" (`rows` rows, value k of row r
// is r + k / 1024), optionally "bos_before_voice.bin" (all -1) and the voices, each
// `<name>.safetensors` of presetVoice(layers, positions), in `languageRoot`/constants_bin.
void writeConstants(const std::filesystem::path& languageRoot, int rows, bool bosBeforeVoice = true);
void writeVoice(const std::filesystem::path& languageRoot, const std::string& name, int layers, int positions);

}  // namespace corvane::pockettest
