#pragma once
#include <filesystem>
#include <vector>

namespace corvane {

// One voice: 510 rows of 256 floats, row r the style of a phoneme string of r + 1
// characters; columns 0-127 are the timbre style, 128-255 the prosody style. The voice
// file ("<voice>.bin") is exactly these 130560 little-endian 32-bit floats, row-major, with
// nothing else. Immutable; a value always holds 130560 floats.
class VaroreDezVoicePack {
 public:
  struct Style {
    std::vector<float> styleS;       // prosody, 128 values
    std::vector<float> styleTimbre;  // timbre, 128 values
  };

  static constexpr std::size_t elementCount = 130560;
  static constexpr std::size_t fileBytes = elementCount * sizeof(float);

  // Throws VaroreDezError.invalidVoicePack "expected 130560 fp32 elements, got <n>".
  explicit VaroreDezVoicePack(std::vector<float> storage);

  // Throws VaroreDezError.voicePackMissing when no file is there, invalidVoicePack for
  // anything but a regular file ("<path> is a FIFO, not a regular file"), which is never
  // opened, for a size that is not a multiple of 4 ("file size <n> is not a multiple of
  // sizeof(Float)=4") or not 130560 floats (judged from the file's size, before anything is
  // read) or a file holding NaN or an infinity (named with the place of the first), and
  // std::runtime_error when it cannot be read.
  static VaroreDezVoicePack load(const std::filesystem::path& location);

  // The style for a phoneme string of `characterCount` characters: row count - 1, kept
  // within 0...509.
  Style slice(long long characterCount) const;

  const std::vector<float>& storage() const { return storage_; }

 private:
  std::vector<float> storage_;
};

}  // namespace corvane
