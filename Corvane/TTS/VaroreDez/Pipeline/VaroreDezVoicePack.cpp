/*
 * Turns a file of raw floats into a checked voice and cuts the style of one row out of it. Loading
 * opens the file, judges its size, reads it, judges the size again, copies the bytes into floats,
 * looks for NaN or infinity and then hands the vector to the constructor, which counts the
 * elements once more. That last count is what lets the slicing rely on its row arithmetic without
 * a bounds check of its own.
 */
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezVoicePack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Corvane/Shared/FiniteSamples.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

static_assert(std::endian::native == std::endian::little, "voice files are copied as they lie on disk");
// Row offsets are computed from the row and column constants while sizes are checked against the
// element count. If the two drifted apart, the last rows could reach past the end of the storage.
static_assert(VaroreDezVoicePack::elementCount ==
              std::size_t{VaroreDezConstants::voicePackRows} * VaroreDezConstants::voicePackCols);

namespace {

VaroreDezError wrongElementCount(std::uintmax_t count) {
  return VaroreDezError::invalidVoicePack("expected " + std::to_string(VaroreDezVoicePack::elementCount) +
                                          " fp32 elements, got " + std::to_string(count));
}

// The remainder is tested first because the division drops it: 522243 bytes would give 130560
// floats and pass, although 3 bytes are left over.
void checkSize(std::uintmax_t bytes) {
  if (bytes % sizeof(float) != 0)
    throw VaroreDezError::invalidVoicePack("file size " + std::to_string(bytes) +
                                           " is not a multiple of sizeof(Float)=" + std::to_string(sizeof(float)));
  if (bytes / sizeof(float) != VaroreDezVoicePack::elementCount) throw wrongElementCount(bytes / sizeof(float));
}

// Kinds other than missing and failed end in the last throw, as an invalid voice pack. A failed
// read becomes a plain runtime_error, so callers can tell it from bad content.
[[noreturn]] void refuseVoicePackFile(const platform::system::FileError& error, const std::filesystem::path& location) {
  using Kind = platform::system::FileError::Kind;
  if (error.kind == Kind::missing) throw VaroreDezError::voicePackMissing(location);
  if (error.kind == Kind::failed) throw std::runtime_error(platform::system::fileErrorText(location, error) + ".");
  throw VaroreDezError::invalidVoicePack(location.string() + " " + error.reason);
}

}  // namespace

VaroreDezVoicePack::VaroreDezVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
  // The count is taken from the member, since the parameter has already been moved from.
  if (storage_.size() != elementCount) throw wrongElementCount(storage_.size());
}

VaroreDezVoicePack VaroreDezVoicePack::load(const std::filesystem::path& location) {
  // Only a regular file is opened (a FIFO would block the load), and its size decides
  // before a byte is read, so a wrong or huge file costs nothing.
  auto file = platform::system::RegularFile::open(location);
  if (!file) refuseVoicePackFile(file.error(), location);
  checkSize(file->size());
  auto read = file->readAll(fileBytes);
  if (!read) refuseVoicePackFile(read.error(), location);
  const std::string& bytes = *read;
  checkSize(bytes.size());  // the file may have changed since
  std::vector<float> storage(bytes.size() / sizeof(float));
  // Copying the bytes avoids reading the string's characters through a float pointer, which the
  // aliasing rules forbid.
  std::memcpy(storage.data(), bytes.data(), bytes.size());
  // A NaN or an infinity in a style row would only show up as a broken stage output later.
  if (const auto bad = firstNonFiniteValue(storage))
    throw VaroreDezError::invalidVoicePack(location.string() + " holds " + std::string(bad->kind) + " at row " +
                                           std::to_string(bad->index / VaroreDezConstants::voicePackCols) +
                                           ", column " +
                                           std::to_string(bad->index % VaroreDezConstants::voicePackCols));
  return VaroreDezVoicePack(std::move(storage));
}

VaroreDezVoicePack::Style VaroreDezVoicePack::slice(long long characterCount) const {
  // A count of 3 gives row 2: timbre from offsets 512 to 639, prosody from 640 to 767. A count of
  // 0 falls back to row 0, and 600 is held at row 509, whose 256 floats end exactly at 130560.
  const long long row =
      std::clamp(characterCount - 1, 0LL, static_cast<long long>(VaroreDezConstants::voicePackRows) - 1);
  const auto begin = storage_.begin() + row * VaroreDezConstants::voicePackCols;
  const auto middle = begin + VaroreDezConstants::styleDimension;
  return {.styleS = std::vector<float>(middle, middle + VaroreDezConstants::styleDimension),
          .styleTimbre = std::vector<float>(begin, middle)};
}

}  // namespace corvane
