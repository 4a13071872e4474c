/*
 * Builds the pack's files as byte strings in memory and then writes them to disk. Floats become
 * raw bytes, `voiceTensors` appends each tensor to one data string while noting its byte range in
 * the JSON header, and `safetensorsImage` joins the two behind a length. `presetVoice` stops
 * before that join, so a caller can still change header or data before `image()` is called.
 */
#include "Corvane/tests/TTS/PocketTTS/PocketTtsPackFiles.hpp"

#include <cstring>
#include <fstream>

namespace corvane::pockettest {

namespace fs = std::filesystem;

// Bytes are in the host's order. An empty vector may have a null data(), which memcpy must not be
// given even for zero bytes.
std::string floatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read at once. An existing file is replaced.
void writeBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string safetensorsImage(const nlohmann::json& header, const std::string& data) {
  const std::string text = header.dump();
  std::string image(8, '\0');
  std::uint64_t length = text.size();
  // Takes the lowest byte first: a header of 300 bytes gives 0x2C, 0x01 and six zeros.
  for (int byte = 0; byte < 8; ++byte, length >>= 8) image[static_cast<std::size_t>(byte)] = static_cast<char>(length);
  return image + text + data;
}

// Layers have distinct values while an index stays below 100000, which for `presetVoice` means at
// most 48 positions (2 * 48 * 1024 = 98304).
float voiceCacheValue(int layer, int index) { return static_cast<float>(layer * 100000 + index); }

VoiceTensors voiceTensors(const PocketTtsVoiceCacheSnapshot& snapshot) {
  VoiceTensors voice;
  voice.header["__metadata__"] = {{"format", "pt"}};
  // Tensors lie back to back, and their offsets count from the start of the data, not of the file.
  // With cacheSeqLen 3, layer 0's cache takes bytes 0 to 24576, its offset 24576 to 24584, and
  // layer 1 starts at 24584.
  for (std::size_t layer = 0; layer < snapshot.layers.size(); ++layer) {
    const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
    const std::size_t begin = voice.data.size();
    voice.data += floatBytes(snapshot.layers[layer].cache);
    // The shape comes from cacheSeqLen but the byte range from the cache itself, so the two agree
    // only if the snapshot holds 2 * cacheSeqLen * 1024 floats per layer.
    voice.header[prefix + "cache"] = {{"dtype", "F32"},
                                      {"shape", {2, 1, snapshot.cacheSeqLen, 16, 64}},
                                      {"data_offsets", {begin, voice.data.size()}}};
    const std::int64_t offset = snapshot.layers[layer].offset;
    const std::size_t offsetBegin = voice.data.size();
    voice.data.append(reinterpret_cast<const char*>(&offset), sizeof offset);
    voice.header[prefix + "offset"] = {
        {"dtype", "I64"}, {"shape", {1}}, {"data_offsets", {offsetBegin, voice.data.size()}}};
  }
  return voice;
}

std::string safetensorsVoice(const PocketTtsVoiceCacheSnapshot& snapshot) { return voiceTensors(snapshot).image(); }

VoiceTensors presetVoice(int layers, int positions) {
  PocketTtsVoiceCacheSnapshot snapshot{.layers = {}, .cacheSeqLen = positions};
  for (int layer = 0; layer < layers; ++layer) {
    std::vector<float> cache(static_cast<std::size_t>(2 * positions * 1024));
    for (std::size_t k = 0; k < cache.size(); ++k) cache[k] = voiceCacheValue(layer, static_cast<int>(k));
    snapshot.layers.push_back({.cache = std::move(cache), .offset = layer % (positions + 1)});
  }
  return voiceTensors(snapshot);
}

std::string tokenizerModel() {
  // Each piece is field 1 of the model: a message of its text (field 1) and score (field 2,
  // a little-endian float).
  std::string model;
  const float score = -1.0f;
  std::string scoreBytes(sizeof score, '\0');
  std::memcpy(scoreBytes.data(), &score, sizeof score);
  const auto piece = [&](const std::string& text) {
    // Both lengths are written as one byte, which holds only below 128. For "a" the entry is 2 + 1
    // + 1 + 4 = 8 bytes.
    const std::string entry = std::string(1, 0x0A) + static_cast<char>(text.size()) + text + '\x15' + scoreBytes;
    model += std::string(1, 0x0A) + static_cast<char>(entry.size()) + entry;
  };
  piece("\u2581");
  for (char letter = 'a'; letter <= 'z'; ++letter) piece(std::string(1, letter));
  return model;
}

void writeConstants(const fs::path& languageRoot, int rows, bool bosBeforeVoice) {
  const fs::path folder = languageRoot / "constants_bin";
  std::vector<float> bos(32);
  for (std::size_t i = 0; i < bos.size(); ++i) bos[i] = 0.5f + static_cast<float>(i);
  writeBytes(folder / "bos_emb.bin", floatBytes(bos));
  std::vector<float> table(static_cast<std::size_t>(rows) * 1024);
  // Integer division gives the row and the remainder the column: i = 2560 is row 2, column 512, so
  // 2.5.
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<float>(i / 1024) + static_cast<float>(i % 1024) / 1024.0f;
  writeBytes(folder / "text_embed_table.bin", floatBytes(table));
  writeBytes(folder / "tokenizer.model", tokenizerModel());
  if (bosBeforeVoice) writeBytes(folder / "bos_before_voice.bin", floatBytes(std::vector<float>(1024, -1.0f)));
}

void writeVoice(const fs::path& languageRoot, const std::string& name, int layers, int positions) {
  writeBytes(languageRoot / "constants_bin" / (name + ".safetensors"), presetVoice(layers, positions).image());
}

}  // namespace corvane::pockettest
