"""Independent numpy transcriptions of the LuxTTS arithmetic, for the tests.

    luxtts_reference.py solver JOB.json RESULT.json
        JOB: promptFrames, promptTokens, textTokens, speed, seed, dim. RESULT: the
        generated frames, the features length, the schedule of 4 steps at shift 0.5, the
        token of each frame, the seeded noise (frames x dim) and the sample after the four
        anchored steps under the velocity v = target - x / 2 with target[f, c] =
        token[f] + c / 10, in 64-bit floats.

    luxtts_reference.py mel JOB.json RESULT.json
        JOB: audio (a file of 32-bit float samples at 24 kHz), output, repetitions. Writes
        the log-mel rows (rows x 100, 64-bit floats: reflect padding of 512, periodic Hann
        window of 1024, magnitudes of numpy's real FFT, HTK triangles without area
        normalization, floor 1e-7, natural logarithm) to output. RESULT: the row count
        and the seconds of each repetition.
"""
import json
import math
import sys
import time

import numpy as np

MASK = (1 << 64) - 1


def splitmix_uniforms(seed, count):
    state = seed if seed != 0 else 0xDEADBEEFCAFEBABE
    values = []
    for _ in range(count):
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        z ^= z >> 31
        u = (z >> 11) * 2.0**-53
        values.append(u if u != 0 else np.finfo(np.float64).tiny)
    return np.array(values, dtype=np.float64)


def gaussian(seed, count):
    u = splitmix_uniforms(seed, 2 * count)
    u1, u2 = u[0::2], u[1::2]
    return (np.sqrt(-2.0 * np.log(u1)) * np.cos(2.0 * np.pi * u2)).astype(np.float32)


def solver(job):
    p, pt, tt = job["promptFrames"], job["promptTokens"], job["textTokens"]
    generated = int(math.ceil(p / pt * tt / job["speed"]))
    frames = p + generated
    n, s = 4, 0.5
    u = np.arange(n + 1, dtype=np.float64) / n
    schedule = s * u / ((s - 1.0) * u + 1.0)
    tokens = pt + tt
    per = frames // tokens
    index = np.full(frames, tokens, dtype=np.int64)
    index[: tokens * per] = np.arange(tokens * per) // per
    dim = job["dim"]
    noise = gaussian(job["seed"], frames * dim).reshape(frames, dim)
    target = index[:, None].astype(np.float64) + np.arange(dim)[None, :] / 10.0
    x = noise.astype(np.float64)
    for k in range(1, n + 1):
        t_cur, t_next = schedule[k - 1], schedule[k]
        v = target - x / 2.0
        x1 = x + (1.0 - t_cur) * v
        x = x1 if k == n else (1.0 - t_next) * (x - t_cur * v) + t_next * x1
    return {
        "generatedFrames": generated,
        "featuresLength": frames,
        "schedule": schedule.tolist(),
        "tokensIndex": index.tolist(),
        "noise": noise.reshape(-1).astype(np.float64).tolist(),
        "sample": x.reshape(-1).tolist(),
    }


def htk_filterbank():
    def mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    edges = 700.0 * (10.0 ** (mel(12000.0) * np.arange(102) / 101.0 / 2595.0) - 1.0)
    bins = 12000.0 * np.arange(513) / 512.0
    rising = (bins[None, :] - edges[:-2, None]) / (edges[1:-1] - edges[:-2])[:, None]
    falling = (edges[2:, None] - bins[None, :]) / (edges[2:] - edges[1:-1])[:, None]
    return np.maximum(0.0, np.minimum(rising, falling))


def log_mel(samples, window, filterbank):
    n = len(samples)
    rows = (n + 128) // 256
    padded = np.pad(samples.astype(np.float64), 512, mode="reflect")
    starts = np.lib.stride_tricks.sliding_window_view(padded, 1024)[::256][:rows]
    magnitudes = np.abs(np.fft.rfft(starts * window, axis=1))
    return np.log(np.maximum(magnitudes @ filterbank.T, 1e-7))


def mel(job):
    samples = np.fromfile(job["audio"], dtype=np.float32)
    window = 0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(1024) / 1024.0))
    filterbank = htk_filterbank()
    seconds = []
    for _ in range(max(1, job.get("repetitions", 1))):
        start = time.perf_counter()
        rows = log_mel(samples, window, filterbank)
        seconds.append(time.perf_counter() - start)
    rows.astype(np.float64).tofile(job["output"])
    return {"rows": int(rows.shape[0]), "seconds": seconds}


if __name__ == "__main__":
    mode, job_path, result_path = sys.argv[1:4]
    with open(job_path) as job_file:
        job = json.load(job_file)
    result = {"solver": solver, "mel": mel}[mode](job)
    with open(result_path, "w") as result_file:
        json.dump(result, result_file)
