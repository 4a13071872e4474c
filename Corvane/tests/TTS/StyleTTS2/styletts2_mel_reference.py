#!/usr/bin/python3
"""Independent reference of the StyleTTS2 reference-recording front end, in double
precision: a periodic Hann window of 1200 samples centred in a 2048-point transform, hop
300, reflect padding of 1024 on each side, power spectrum, an 80-band HTK mel filter bank
(no area normalisation) laid out for 16 kHz from 0 to 8 kHz and applied to the bins as
they are, then (ln(1e-5 + energy) + 4) / 4.

Usage: styletts2_mel_reference.py AUDIO.f32 OUT.f32 [REPEATS]
Writes the spectrogram band-major (float32) and prints the frame count and, with REPEATS,
the best time of that many runs in seconds."""
import sys
import time

import numpy as np

N_FFT, WIN, HOP, N_MELS, FILTER_RATE = 2048, 1200, 300, 80, 16000
LOG_EPS, MEAN, STD = 1e-5, -4.0, 4.0


def htk_mel(hz):
    return 2595.0 * np.log10(1.0 + hz / 700.0)


def htk_hz(mel):
    return 700.0 * (10.0 ** (mel / 2595.0) - 1.0)


def filter_bank():
    freqs = np.arange(N_FFT // 2 + 1) * (FILTER_RATE / N_FFT)
    edges = htk_hz(np.linspace(htk_mel(0.0), htk_mel(FILTER_RATE / 2.0), N_MELS + 2))
    lower, centre, upper = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    rising = (freqs[None, :] - lower) / (centre - lower)
    falling = (upper - freqs[None, :]) / (upper - centre)
    return np.maximum(0.0, np.minimum(rising, falling))


def window():
    padded = np.zeros(N_FFT)
    offset = (N_FFT - WIN) // 2
    padded[offset:offset + WIN] = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(WIN) / WIN)
    return padded


def log_mel(audio, bank, hann):
    padded = np.pad(audio, N_FFT // 2, mode="reflect")
    frames = (len(padded) - N_FFT) // HOP + 1
    index = np.arange(N_FFT)[None, :] + HOP * np.arange(frames)[:, None]
    spectrum = np.fft.rfft(padded[index] * hann[None, :], axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    return (np.log(LOG_EPS + bank @ power.T) - MEAN) / STD


def main():
    audio = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    bank, hann = filter_bank(), window()
    mel = log_mel(audio, bank, hann)
    mel.astype(np.float32).tofile(sys.argv[2])
    print(mel.shape[1])
    if repeats:
        best = min(timed(lambda: log_mel(audio, bank, hann)) for _ in range(repeats))
        print(best)


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


if __name__ == "__main__":
    main()
