// libFuzzer target over the speech library's reading of a PocketTTS voice file (safetensors:
// the length of its JSON header in eight bytes, the header, the tensors' bytes): the input is
// the file. A header is read or refused with LoadError, and every tensor it lists lies in the
// file after it; a voice is loaded from the file or refused with LoadError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "fuzz/FuzzTarget.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace loader = corvane::PocketTtsConstantsLoader;
using vesk::fuzz::repeated;
using vesk::fuzz::require;

const vesk::testing::TempDir& voiceScratch() {
  static const vesk::testing::TempDir folder;
  return folder;
}

// The eight bytes of a safetensors file's header length, little-endian.
std::string lengthBytes(std::uint64_t length) {
  std::string bytes(8, '\0');
  for (int byte = 0; byte < 8; ++byte) bytes[static_cast<std::size_t>(byte)] = static_cast<char>(length >> (8 * byte));
  return bytes;
}

std::string safetensors(const std::string& header, const std::string& data = {}) {
  return lengthBytes(header.size()) + header + data;
}

// A header whose metadata holds `value` beside the one layer of a voice of no positions.
std::string voiceWith(const std::string& value) {
  return safetensors(R"({"__metadata__":{"x":)" + value +
                         R"(},"transformer.layers.0.self_attn/cache":{"dtype":"F32","shape":[2,1,0,16,64],)"
                         R"("data_offsets":[0,0]},"transformer.layers.0.self_attn/offset":{"dtype":"I64",)"
                         R"("shape":[1],"data_offsets":[0,8]}})",
                     std::string(8, '\0'));
}

std::uint64_t headerLength(std::string_view file) {
  std::uint64_t length = 0;
  for (int byte = 7; byte >= 0; --byte)
    length = length << 8 | static_cast<unsigned char>(file[static_cast<std::size_t>(byte)]);
  return length;
}

}  // namespace

std::vector<std::string> vesk::fuzz::generatedSeeds() {
  return {
      // Deep: a million levels, with and without their ends.
      voiceWith(repeated("[", 1 << 20) + repeated("]", 1 << 20)),
      safetensors(repeated("[", 1 << 20)),
      // Wide: more values than a voice header holds, as numbers and as empty arrays.
      voiceWith("[" + repeated("0,", 100000) + "0]"),
      voiceWith("[" + repeated("[],", 100000) + "[]]"),
      // Long: a number, a name and a text of a megabyte.
      voiceWith(std::string(1 << 20, '7')),
      voiceWith("{\"" + std::string(1 << 20, 'k') + "\":0}"),
      voiceWith("\"" + std::string(1 << 20, 't') + "\""),
      // A header that says it is a megabyte long in a file that ends before.
      lengthBytes(1 << 20) + R"({"__metadata__":{})",
      // A megabyte of white space and of line ends in the header.
      voiceWith(std::string(1 << 20, ' ') + "0"),
      voiceWith(repeated("\r\n", 1 << 19) + "0"),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = vesk::fuzz::inputText(data, size);
  try {
    const auto tensors = loader::parseSafetensors(file, "voice");
    const auto dataStart = static_cast<std::int64_t>(8 + headerLength(file));
    for (const auto& [name, tensor] : tensors) {
      require(tensor.byteOffset >= dataStart && tensor.byteCount >= 0 &&
              tensor.byteOffset + tensor.byteCount <= static_cast<std::int64_t>(size));
    }
  } catch (const loader::LoadError&) {
    return 0;
  }
  const auto path = voiceScratch() / "voice.safetensors";
  vesk::testing::writeTextFile(path, file);
  try {
    const auto snapshot = loader::loadVoiceSnapshot(path, "voice");
    require(!snapshot.layers.empty());
  } catch (const loader::LoadError&) {
  }
  return 0;
}
