/*
 * Maps a chunk length to its repository and remote folder, and a plain number back to a chunk
 * length.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace corvane {

// Searches allCases, so a length missing from that list is not found even if the enum has it.
std::optional<NemotronChunkSize> NemotronChunkSize::fromRawValue(int rawValue) {
  for (const NemotronChunkSize& size : allCases())
    if (size.rawValue() == rawValue) return size;
  return std::nullopt;
}

const std::vector<NemotronChunkSize>& NemotronChunkSize::allCases() {
  static const std::vector<NemotronChunkSize> cases{ms2240, ms1120, ms560};
  return cases;
}

Repo NemotronChunkSize::repo() const {
  switch (value_) {
    case Case::ms2240:
      return Repo::nemotronStreaming2240;
    case Case::ms1120:
      return Repo::nemotronStreaming1120;
    case Case::ms560:
      // Goes on to the return below, so the function ends in a return on each path.
      break;
  }
  return Repo::nemotronStreaming560;
}

std::string NemotronChunkSize::subdirectory() const { return "nemotron_coreml_" + std::to_string(rawValue()) + "ms"; }

}  // namespace corvane
