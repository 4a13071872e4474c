# The reference of the mel-spectrogram benchmark: the same log-mel transform written with
# numpy (Debian's python3-numpy), on the audio, window and filterbank the benchmark wrote
# into DIR. Times the transform alone, writes its frame-major result to DIR/numpy-mel.f32
# so that the benchmark can compare values, and prints one line of JSON.
#
# usage: /usr/bin/python3 mel_numpy_reference.py DIR REPETITIONS
import ctypes
import json
import sys
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

folder, repetitions = sys.argv[1], int(sys.argv[2])
params = json.load(open(folder + "/params.json"))
audio = np.fromfile(folder + "/audio.f32", dtype=np.float32)
window = np.fromfile(folder + "/window.f32", dtype=np.float32)
filterbank = np.fromfile(folder + "/filterbank.f32", dtype=np.float32).reshape(params["mels"], -1)
n_fft, hop, preemph, floor = params["nFFT"], params["hop"], params["preemph"], params["logFloor"]
win = len(window)
offset = (n_fft - win) // 2


def log_mel(samples):
    emphasised = np.empty_like(samples)
    emphasised[0] = samples[0]
    emphasised[1:] = samples[1:] - np.float32(preemph) * samples[:-1]
    padded = np.pad(emphasised, n_fft // 2)
    frames = (len(padded) - win) // hop + 1
    starts = sliding_window_view(padded, win)[offset::hop][:frames]
    out = np.empty((frames, filterbank.shape[0]), dtype=np.float32)
    block = 4096
    for first in range(0, frames, block):
        spectrum = np.fft.rfft(starts[first:first + block] * window, n=n_fft, axis=1)
        power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
        out[first:first + block] = np.log(power @ filterbank.T + np.float32(floor))
    return out


def blas_config():
    try:
        library = ctypes.CDLL("libblas.so.3")
        library.openblas_get_config.restype = ctypes.c_char_p
        return library.openblas_get_config().decode()
    except (OSError, AttributeError):
        return "not OpenBLAS"


seconds = []
for _ in range(repetitions):
    start = time.perf_counter()
    cpu_start = time.process_time()
    result = log_mel(audio)
    seconds.append((time.perf_counter() - start, time.process_time() - cpu_start))
result.tofile(folder + "/numpy-mel.f32")
print(json.dumps({"seconds": [s for s, _ in seconds], "cpuSeconds": [c for _, c in seconds],
                  "frames": int(result.shape[0]), "numpy": np.__version__, "blas": blas_config()}))
