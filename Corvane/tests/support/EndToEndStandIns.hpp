#pragma once
// Stand-ins for the end-to-end diarizers' models (streaming and offline Sortformer,
// LS-EEND) with the real feature names, shapes and data types, scripted from the
// audio: speaker k is a tone of `toneFrequency(k)`, and each model turns the log-mel
// energy of that tone's band, averaged over an output frame, into speaker k's
// probability. So a synthetic recording of tones has known frame-level activities.
//
// - Streaming Sortformer: an output frame is 8 mel frames of the chunk (frames past
//   "chunk_lengths" count as silence); "chunk_pre_encoder_embs" is each frame's four
//   probabilities padded to the embedding width, and "speaker_preds" lists the valid
//   cache rows, the valid FIFO rows (the first four values of each row, which are
//   their probabilities) and then the chunk's frames.
// - Offline Sortformer: the same per 8 mel frames of the window; when the window is
//   not full ("mel_length" below 3072) slots 0 and 1 come out swapped, as a model
//   that numbers speakers by arrival might, for the windows' alignment to undo.
// - LS-EEND: output frame j reads the normalized log10 mel frames of its step; the
//   recurrent state passes through and "enc_scale" counts the predictions made.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Corvane/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"

namespace corvane::standin::endtoend {

inline constexpr int speakerCount = 4;
double toneFrequency(int speaker);

struct SortformerStandInOptions {
  // The geometry written into the model's metadata: `config`'s when absent.
  std::optional<SortformerConfig> exportedAs = std::nullopt;
  bool withGeometry = true;
  // The model fails (an index out of range) once the FIFO holds this many rows.
  std::optional<std::int32_t> failFromFifoRows = std::nullopt;
};
// The streaming model for `config`'s geometry, as a model package.
std::filesystem::path writeSortformerModel(const std::filesystem::path& folder, const SortformerConfig& config,
                                           const SortformerStandInOptions& options = {});
std::filesystem::path writeOfflineSortformerModel(const std::filesystem::path& folder);

// Small LS-EEND geometry: 10 output frames of 0.1 s per chunk, 4 speakers.
LSEENDMetadata lseendMetadata();
// With `failFrom`, predictions fail once that many have been made on one state. The
// description written into the model's metadata is `describedAs`, `metadata` when absent.
std::filesystem::path writeLseendModel(const std::filesystem::path& folder, const LSEENDMetadata& metadata,
                                       std::optional<int> failFrom = std::nullopt,
                                       const std::optional<LSEENDMetadata>& describedAs = std::nullopt);

// One speaker's tone from `start` to `end` seconds.
struct Turn {
  int speaker;
  double start;
  double end;
};
// A 16 kHz recording of `seconds` in which the turns' tones sound (overlaps add).
std::vector<float> recording(double seconds, const std::vector<Turn>& turns);
// Whether `speaker` sounds at `seconds` in `turns`.
bool speaking(const std::vector<Turn>& turns, int speaker, double seconds);

}  // namespace corvane::standin::endtoend
