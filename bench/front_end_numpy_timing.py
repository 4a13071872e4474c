# Times a numpy front-end reference of the tests (a script with a function
# `features(samples, *extra)`) on the audio a benchmark wrote, writes its result as
# float32 for the benchmark to compare, and prints one line of JSON with the median wall
# and CPU seconds of the repetitions (the transform alone, not the interpreter's start).
#
# usage: /usr/bin/python3 front_end_numpy_timing.py SCRIPT AUDIO.f32 OUT.f32 REPETITIONS [EXTRA.f32]
import importlib.util
import json
import sys
import time

import numpy as np

script, audio_path, out_path, repetitions = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
loader = importlib.util.spec_from_file_location("reference", script)
reference = importlib.util.module_from_spec(loader)
loader.loader.exec_module(reference)
audio = np.fromfile(audio_path, dtype=np.float32)
extra = [np.fromfile(path, dtype=np.float32) for path in sys.argv[5:]]
walls, cpus = [], []
for _ in range(repetitions):
    wall, cpu = time.perf_counter(), time.process_time()
    result = reference.features(audio, *extra)
    walls.append(time.perf_counter() - wall)
    cpus.append(time.process_time() - cpu)
np.asarray(result, dtype=np.float32).tofile(out_path)
print(json.dumps({"seconds": float(np.median(walls)), "cpuSeconds": float(np.median(cpus))}))
