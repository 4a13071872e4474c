#pragma once
// Stand-ins for the LuxTTS models with the real feature names, shapes and element types,
// scripted so that the audio says what went in:
//
// - text encoder: "token_embeds" [1, 256, 100], every value of slot i = tokens[i] −
//   padding_mask[i]: a token's id, or −1 for a free slot.
// - flow decoder: the velocity that takes the current sample straight to a target,
//   v = (target − x) ÷ (1 − t), so the anchored updates land on the target whatever the
//   noise. Target band 0 = text_condition band 0 × guidance_scale ÷ 3, band 1 = the mean of
//   all of "speech_condition" (the prompt's trace), other bands 0; frames the padding mask
//   marks are 0.
// - vocoders (282 and 555 frames): frame j is 512 samples of a tone of 1 + mel[0, j] ÷ 10
//   whole cycles (the id again) at amplitude 0.5, plus a level of mel[1, j] ÷ 40 (the trace
//   ÷ 4).
//
// `decodeLuxTtsAudio` reads the frames back: the id (−1 for a silent frame: the pad slot)
// and the trace.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int luxTtsSamplesPerFrame = 512;

enum class LuxTtsStage { textEncoder, fmDecoder, vocoder282, vocoder555 };
// `halfVelocity`: the flow decoder returns "v" as 16-bit floats.
vesk::testing::OnnxGraph luxTtsStageGraph(LuxTtsStage stage, bool halfVelocity = false);

// A repository folder: the variant's text encoder and flow decoder, both vocoders, "tokens.txt"
// (`tokens`, as written) and "config.json". Returns `folder`.
std::filesystem::path writeLuxTtsRepository(const std::filesystem::path& folder, const std::string& variant,
                                            const std::string& tokens);
// "_" 0, then the given symbols with ids 1, 2, … in order, one line each.
std::string luxTtsTokens(const std::vector<std::string>& symbols);

struct LuxTtsFrame {
  int id = 0;          // the token id the frame speaks; −1 for silence
  double trace = 0.0;  // the mean of "speech_condition"
};
std::vector<LuxTtsFrame> decodeLuxTtsAudio(const std::vector<float>& samples);

}  // namespace corvane::standin
