/*
 * Builds a mono 16-bit PCM WAV file in memory: it refuses values the header cannot hold, finds the
 * peak, then writes the header and the samples. The put helpers append the low byte first, as RIFF
 * requires, whatever the machine's own byte order.
 */
#include "Corvane/Shared/AudioWAV.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::AudioWAV {
namespace {

void putText(std::vector<std::uint8_t>& out, const char (&text)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate, bool normalize) {
  // Written so that NaN fails; the upper bound keeps the doubled byte rate within 32 bits.
  if (!(sampleRate >= 0 && sampleRate < 2147483648.0)) {
    throw AudioWAVError("WAV sample rate out of range: " + std::to_string(sampleRate));
  }
  if (samples.size() > (0xFFFFFFFFull - 36) / 2) throw AudioWAVError("Too many samples for one WAV file");

  // NaN samples take no part in the peak and are written as silence: a NaN from a
  // model must not become a full-scale click.
  float peak = 0;
  for (float x : samples) {
    if (!std::isnan(x)) peak = std::max(peak, std::abs(x));
  }
  // Silent, empty or all-NaN input leaves the peak at 0, which must not become a divisor.
  const bool scale = normalize && peak > 0;

  std::vector<std::uint8_t> out;
  const auto dataBytes = static_cast<std::uint32_t>(2 * samples.size());
  out.reserve(44 + dataBytes);
  putText(out, "RIFF");
  put32(out, 36 + dataBytes);
  putText(out, "WAVE");
  putText(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<std::uint32_t>(sampleRate));
  put32(out, static_cast<std::uint32_t>(sampleRate * 2));
  put16(out, 2);
  put16(out, 16);
  putText(out, "data");
  put32(out, dataBytes);
  for (float x : samples) {
    if (scale) x /= peak;
    // The cast below drops the fraction, so 0.5 becomes 16383; -1 gives -32767.
    const float v = std::isnan(x) ? 0.0f : x < 1 ? std::max(x, -1.0f) * 32767 : 32767.0f;
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

}  // namespace corvane::AudioWAV
