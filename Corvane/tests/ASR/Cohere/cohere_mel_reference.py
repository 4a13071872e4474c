#!/usr/bin/python3
"""Independent reference of the Cohere encoder's front end, written from the public
definition of the family's filterbank features: pre-emphasis, centred STFT with zero
padding and a symmetric Hann window, power spectrum, Slaney-normalised mel filters, log
with a zero guard, and per-band normalisation over the frames that carry audio.

Usage: cohere_mel_reference.py AUDIO.f32 OUT.f32
Writes the spectrogram band-major (float32) and prints the frame count."""
import sys

import numpy as np

SAMPLE_RATE, N_FFT, WIN, HOP, N_MELS = 16000, 512, 400, 160, 128
F_MIN, F_MAX, PREEMPH = 0.0, 8000.0, 0.97
MAG_POWER, LOG_GUARD, EPSILON = 2.0, 2.0 ** -24, 1e-5


def hz_to_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    linear = hz / (200.0 / 3)
    logstep = np.log(6.4) / 27.0
    return np.where(hz >= 1000.0, 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / logstep, linear)


def mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    logstep = np.log(6.4) / 27.0
    return np.where(mel >= 15.0, 1000.0 * np.exp(logstep * (mel - 15.0)), mel * (200.0 / 3))


def slaney_filters():
    points = mel_to_hz(np.linspace(hz_to_mel(F_MIN), hz_to_mel(F_MAX), N_MELS + 2))
    freqs = np.fft.rfftfreq(N_FFT, 1.0 / SAMPLE_RATE)
    widths = np.diff(points)
    ramps = points[:, None] - freqs[None, :]
    lower = -ramps[:-2] / widths[:-1, None]
    upper = ramps[2:] / widths[1:, None]
    weights = np.maximum(0.0, np.minimum(lower, upper))
    return weights * (2.0 / (points[2:] - points[:-2]))[:, None]


def features(audio):
    x = audio.astype(np.float64)
    if len(x) >= 2:
        x = np.concatenate([x[:1], x[1:] - PREEMPH * x[:-1]])
    x = np.pad(x, (N_FFT // 2, N_FFT // 2))
    window = np.zeros(N_FFT)
    offset = (N_FFT - WIN) // 2
    window[offset:offset + WIN] = np.hanning(WIN)
    frames = (len(x) - N_FFT) // HOP + 1
    index = np.arange(N_FFT)[None, :] + HOP * np.arange(frames)[:, None]
    spectrum = np.abs(np.fft.rfft(x[index] * window, axis=1)) ** MAG_POWER
    mel = np.log(slaney_filters() @ spectrum.T + LOG_GUARD)
    valid = len(audio) // HOP
    if valid > 1:
        mean = mel[:, :valid].mean(axis=1, keepdims=True)
        std = mel[:, :valid].std(axis=1, ddof=1, keepdims=True)
        mel[:, :valid] = (mel[:, :valid] - mean) / (std + EPSILON)
    mel[:, valid:] = 0.0
    return mel


def main():
    audio = np.fromfile(sys.argv[1], dtype=np.float32)
    mel = features(audio)
    mel.astype(np.float32).tofile(sys.argv[2])
    print(mel.shape[1])


if __name__ == "__main__":
    main()
