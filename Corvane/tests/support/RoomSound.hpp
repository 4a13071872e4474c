#pragma once
// What rooms and microphones do to a recording, laid over the samples the stand-ins hear:
// a floor of white noise, one that cycles on and off, mains hum, changes of the talker's
// loudness, a microphone driven into clipping or far too quiet, sounds that are not speech
// (a door, a chair, steps, music, a crowd's babble), and the room's echo. Levels are RMS,
// in dB relative to full scale.
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace corvane::testing {

inline float amplitudeOfDb(double dbfs) { return static_cast<float>(std::pow(10.0, dbfs / 20)); }

// White noise of the given RMS level over all of `samples`.
void addWhiteNoise(std::span<float> samples, double dbfs, std::mt19937& random);
// White noise of the given level switched on and off, as air conditioning cycles: each
// phase on or off lasts between `shortestPhase` and `longestPhase` samples.
void addCyclingNoise(std::span<float> samples, double dbfs, int64_t shortestPhase, int64_t longestPhase,
                     std::mt19937& random);
// A hum of `hertz` (mains: 50 Hz) at the given RMS level.
void addHum(std::span<float> samples, double dbfs, double hertz = 50);
// Multiplies `samples` by `gain`, then clips them to [−1, 1] as a converter does.
void amplifyAndClip(std::span<float> samples, float gain);

// Sounds that are not speech, at the given RMS level over their length, faded in and
// out: thumps (a door, a chair, steps), a few low notes held (music), or the babble of
// other talkers far off (noise in the band of speech, in bursts of syllables, four voices).
// Each has no steady part: its mean over a frame of 20 ms is small beside its level.
enum class NonSpeech { thumps, lowNotes, babble };
void addNonSpeech(std::span<float> samples, NonSpeech kind, double dbfs, std::mt19937& random);

// The echo of a room whose reverberation falls by 60 dB in `rt60Seconds`: after 5 ms, a
// tail of noise decaying so, as loud in all as the sound itself (a talker a few metres
// from the microphone), and without a steady part (its samples sum to nothing, so a
// sound's mean over a frame is left as it was).
void addReverberation(std::span<float> samples, double rt60Seconds, std::mt19937& random);

}  // namespace corvane::testing
