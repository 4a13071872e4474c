#pragma once
// What rooms and microphones do to a recording, laid over the samples the stand-ins hear:
// a floor of white noise, mains hum, changes of the talker's loudness, a microphone
// driven into clipping or far too quiet, and sounds that are not speech (a door, a
// chair, steps, music) in a pause. Levels are RMS, in dB relative to full scale.
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace corvane::testing {

inline float amplitudeOfDb(double dbfs) { return static_cast<float>(std::pow(10.0, dbfs / 20)); }

// White noise of the given RMS level over all of `samples`.
void addWhiteNoise(std::span<float> samples, double dbfs, std::mt19937& random);
// A hum of `hertz` (mains: 50 Hz) at the given RMS level.
void addHum(std::span<float> samples, double dbfs, double hertz = 50);
// Multiplies `samples` by `gain`, then clips them to [−1, 1] as a converter does.
void amplifyAndClip(std::span<float> samples, float gain);

// Sounds that are not speech, at the given RMS level over their length, faded in and
// out: thumps (a door, a chair, steps) or a few low notes held (music).
enum class NonSpeech { thumps, lowNotes };
void addNonSpeech(std::span<float> samples, NonSpeech kind, double dbfs, std::mt19937& random);

}  // namespace corvane::testing
