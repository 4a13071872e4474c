#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModelNames.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineModelShapes.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

// The offline diarizer's PLDA parameters, read apart from its models (and so without their
// download and runtime: fuzz/run_fuzzer.sh builds this reader's fuzz target from this file
// and the few it needs).
namespace corvane {
namespace {

namespace fs = std::filesystem;

// The parameters of a PLDA over 256-value embeddings: a few tensors, the largest 256 × 256
// values, under a megabyte in Base64. The file is read as a table of its kind (32 MB), and
// its JSON within what such a file holds: the path read nests three levels, with room for
// a tensor's own fields below it, and the values leave room for the largest tensor written
// out as numbers twice over. Its longest text is such a tensor in Base64 (350 kB of
// 32-bit values, 699 kB of 64-bit ones): 1 MiB leaves room for either. Reading stops past
// any of these, so that a file of a few bytes a value ("[],[],…") or of one endless
// number costs no more than that.
constexpr std::uint64_t pldaParametersBytes = platform::system::ReadLimit::vocabulary;
constexpr int pldaParametersDepth = 8;
constexpr std::size_t pldaParametersValues =
    2 * static_cast<std::size_t>(OfflineModelShapes::embeddingDimension * OfflineModelShapes::embeddingDimension);
constexpr std::size_t pldaParametersScalarBytes = std::size_t{1} << 20;

// Standard alphabet; characters outside it (line breaks, padding) are skipped.
// Nothing when a lone character is left over, which no encoder writes.
std::optional<std::string> decodeBase64(const std::string& text) {
  static const std::array<int, 256> values = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
  }();
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = values[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
  const std::string file = ModelNames::OfflineDiarizer::pldaParameters;
  const std::array<fs::path, 4> candidates = {directory / file, directory / "speaker-diarization" / file,
                                              directory / "speaker-diarization-coreml" / file,
                                              directory / "speaker-diarization-offline" / file};
  const fs::path* found = nullptr;
  for (const fs::path& candidate : candidates) {
    if (fs::exists(candidate)) {
      found = &candidate;
      break;
    }
  }
  if (!found)
    throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
  const std::string text = StringUtils::readWholeFile(*found, pldaParametersBytes);
  nlohmann::json json;
  try {
    json = JsonFields::parseDocument(text, pldaParametersValues, pldaParametersDepth, pldaParametersScalarBytes);
  } catch (const nlohmann::json::exception& error) {
    throw OfflineDiarizationError::processingFailed("PLDA parameters file " + found->string() +
                                                    " could not be read: " + error.what());
  }
  const auto failed = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
  if (!json.is_object()) throw failed();
  const auto tensors = json.find("tensors");
  if (tensors == json.end() || !tensors->is_object()) throw failed();
  const auto psi = tensors->find("psi");
  if (psi == tensors->end() || !psi->is_object()) throw failed();
  const auto data = psi->find("data_base64");
  if (data == psi->end() || !data->is_string()) throw failed();
  const std::optional<std::string> decoded = decodeBase64(data->get<std::string>());
  if (!decoded) throw failed();
  const std::string& bytes = *decoded;
  if (bytes.size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
  std::vector<double> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    values[i] = static_cast<double>(std::bit_cast<float>(word));
  }
  return values;
}

}  // namespace corvane
