# The reference of the clustering benchmark: scipy's centroid linkage (Debian's
# python3-scipy, installed by `scripts/setup --bench`) on the embeddings the benchmark
# wrote into DIR (embeddings.f64, row-major, with params.json giving count and
# dimension), each row scaled to unit length first as the library does. Times the
# linkage alone, REPETITIONS times, and prints one line of JSON.
#
# usage: /usr/bin/python3 centroid_linkage_scipy_reference.py DIR REPETITIONS
import json
import sys
import time

import numpy as np
from scipy.cluster.hierarchy import linkage

folder, repetitions = sys.argv[1], int(sys.argv[2])
params = json.load(open(folder + "/params.json"))
rows = np.fromfile(folder + "/embeddings.f64", dtype=np.float64).reshape(params["count"], params["dimension"])
norms = np.sqrt((rows * rows).sum(axis=1))
rows = rows / np.where(norms > 0, norms, 1)[:, None]
seconds = []
for _ in range(repetitions):
    start = time.perf_counter()
    linkage(rows, method="centroid")
    seconds.append(time.perf_counter() - start)
print(json.dumps({"seconds": seconds}))
