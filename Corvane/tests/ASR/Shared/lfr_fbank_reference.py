#!/usr/bin/env python3
"""Filter-bank features with low frame rate and CMVN, in float64 numpy, written from the
public definitions (Kaldi's fbank options as these models use them; stacking 7 frames
every 6; CMVN as shift then scale). Independent of the C++ front end it checks.

usage: lfr_fbank_reference.py samples.f32 cmvn.f32|- out.f32
samples.f32: float32 samples already scaled to 16-bit values. cmvn.f32: 560 shifts then
560 scales (or "-" for none). out.f32: float32 [frames][560], row-major.
"""
import sys

import numpy as np

RATE, LENGTH, SHIFT, MELS, LOW, PREEMPH, M, N, FFT = 16000, 400, 160, 80, 20.0, 0.97, 7, 6, 512


def mel(hz):
    return 1127.0 * np.log(1.0 + hz / 700.0)


def banks():
    low, high = mel(LOW), mel(RATE / 2)
    points = low + np.arange(MELS + 2) * (high - low) / (MELS + 1)
    bin_mels = mel(np.arange(FFT // 2) * RATE / FFT)
    left, centre, right = points[:-2, None], points[1:-1, None], points[2:, None]
    rising = (bin_mels - left) / (centre - left)
    falling = (right - bin_mels) / (right - centre)
    weights = np.where(bin_mels <= centre, rising, falling)
    return np.where((bin_mels > left) & (bin_mels < right), weights, 0.0)


def fbank(samples):
    if len(samples) < LENGTH:
        return np.zeros((0, MELS))
    count = 1 + (len(samples) - LENGTH) // SHIFT
    frames = np.stack([samples[t * SHIFT : t * SHIFT + LENGTH] for t in range(count)])
    frames = frames - frames.mean(axis=1, keepdims=True)
    frames = np.concatenate([frames[:, :1] * (1 - PREEMPH), frames[:, 1:] - PREEMPH * frames[:, :-1]], axis=1)
    frames = frames * np.hamming(LENGTH)
    power = np.abs(np.fft.rfft(frames, FFT, axis=1)[:, : FFT // 2]) ** 2
    return np.log(np.maximum(power @ banks().T, np.finfo(np.float32).eps))


def low_frame_rate(frames):
    count = len(frames)
    if count == 0:
        return np.zeros((0, MELS * M))
    padded = np.vstack([np.repeat(frames[:1], (M - 1) // 2, axis=0), frames, np.repeat(frames[-1:], M, axis=0)])
    return np.stack([padded[i * N : i * N + M].reshape(-1) for i in range(-(-count // N))])


def features(samples, cmvn=None):
    stacked = low_frame_rate(fbank(samples.astype(np.float64)))
    if cmvn is None:
        return stacked
    cmvn = cmvn.astype(np.float64)
    return (stacked + cmvn[: MELS * M]) * cmvn[MELS * M :]


def main():
    samples = np.fromfile(sys.argv[1], dtype=np.float32)
    cmvn = None if sys.argv[2] == "-" else np.fromfile(sys.argv[2], dtype=np.float32)
    features(samples, cmvn).astype(np.float32).tofile(sys.argv[3])


if __name__ == "__main__":
    main()
