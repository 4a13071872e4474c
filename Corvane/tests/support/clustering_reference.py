"""Reference VBx refinement, seeded k-means and its generator in numpy, written from
the description of the offline diarizer's clustering, for the tests (and the
benchmark) to compare the library against.

Usage: clustering_reference.py INPUT.json OUTPUT.json
INPUT is a list of jobs; OUTPUT the list of their results, in order:
  {"kind": "vbx", "rho": [[...]], "initialClusters": [...], "psi": [...], "Fa": f,
   "Fb": f, "maxIterations": n, "epsilon": f}
     -> {"gamma": [[...]], "pi": [...], "elbos": [...], "seconds": s}
  {"kind": "kmeans", "embeddings": [[...]], "numClusters": k, "maxIterations": n,
   "nInit": r, "baseSeed": s}  -> {"clusters": [...], "centroids": [[...]], "seconds": s}
  {"kind": "rng", "seed": s, "bounds": [b, ...]} -> {"draws": [...]} (one nextBelow per bound)
Runs on Debian's python3 with python3-numpy."""
import json
import sys
import time

import numpy as np

MASK = (1 << 64) - 1


class SeededRNG:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK
        return self.state

    def below(self, bound):
        product = self.next() * bound
        low = product & MASK
        if low < bound:
            threshold = ((1 << 64) - bound) % bound
            while low < threshold:
                product = self.next() * bound
                low = product & MASK
        return product >> 64


def normalize_rows(rows):
    rows = np.array(rows, dtype=np.float64)
    norms = np.sqrt((rows * rows).sum(axis=1))
    safe = norms > 1e-10
    rows[safe] = rows[safe] / norms[safe][:, None]
    return rows


def kmeans_run(embeddings, k_wanted, max_iterations, seed):
    n = len(embeddings)
    if n == 0:
        return [], []
    dimension = len(embeddings[0])
    if dimension == 0:
        return [0] * n, []
    k = min(n, k_wanted)
    if k <= 0:
        return [0] * n, []
    if k_wanted >= n:
        return list(range(n)), [list(map(float, e)) for e in embeddings]
    rng = SeededRNG(seed)
    x = normalize_rows(embeddings)
    indices = list(range(n))
    for i in range(n - 1):
        j = rng.below(n - i)
        indices[i], indices[i + j] = indices[i + j], indices[i]
    centroids = x[indices[:k]].copy()
    previous = np.zeros(n, dtype=np.int64)
    if max_iterations <= 0:
        return previous.tolist(), centroids.tolist()
    i = 0
    while True:
        distances = ((x[:, None, :] - centroids[None, :, :]) ** 2).sum(axis=2)
        assignment = np.argmin(distances, axis=1)  # the first on ties
        if np.array_equal(assignment, previous):
            return assignment.tolist(), centroids.tolist()
        updated = np.zeros_like(centroids)
        for c in range(k):
            members = assignment == c
            if members.any():
                updated[c] = x[members].mean(axis=0)
            else:
                updated[c] = x[rng.below(n)]
        centroids = updated
        if i + 1 == max_iterations:
            return assignment.tolist(), centroids.tolist()
        previous = assignment
        i += 1


def kmeans(job):
    embeddings = job["embeddings"]
    k, iterations, runs, base = job["numClusters"], job["maxIterations"], job["nInit"], job["baseSeed"]
    if k >= len(embeddings) or runs < 2:
        return kmeans_run(embeddings, k, iterations, base)
    x = normalize_rows(embeddings)
    best, best_inertia = None, np.inf
    for run in range(runs):
        clusters, centroids = kmeans_run(embeddings, k, iterations, (base + run) & MASK)
        c = np.array(centroids)
        inertia = float(((x - c[np.array(clusters)]) ** 2).sum())
        if inertia < best_inertia:
            best, best_inertia = (clusters, centroids), inertia
    return best if best is not None else kmeans_run(embeddings, k, iterations, base)


def normalized_rows_or_uniform(matrix):
    sums = matrix.sum(axis=1)
    good = (sums > 0) & np.isfinite(sums)
    out = np.full_like(matrix, 1.0 / matrix.shape[1])
    out[good] = matrix[good] / sums[good][:, None]
    return out


def vbx(job):
    x = np.array(job["rho"], dtype=np.float64)
    t_count, d_count = x.shape
    initial = job["initialClusters"]
    psi = np.array(job["psi"], dtype=np.float64)
    if len(psi) != d_count:
        psi = np.ones(d_count)
    s_count = max(len(set(initial)), 1)
    gamma = np.zeros((t_count, s_count))
    if initial:
        for j, label in enumerate(initial[:t_count]):
            gamma[j, min(max(label, 0), s_count - 1)] = 1.0
    else:
        gamma[:] = 1.0 / s_count
    fa, fb = job["Fa"], job["Fb"]

    smoothed = 7.0 * gamma
    smoothed = np.exp(smoothed - smoothed.max(axis=1, keepdims=True))
    gamma = normalized_rows_or_uniform(normalized_rows_or_uniform(smoothed))
    pi = np.full(s_count, 1.0 / s_count)
    phi = np.where(psi <= 1e-12, 1e-12, psi)
    rho = x * np.sqrt(phi)
    g = -0.5 * (d_count * np.log(2 * np.pi) + (x ** 2).sum(axis=1))
    elbos = []
    for i in range(job["maxIterations"]):
        counts = gamma.sum(axis=0)
        e = fa / fb * counts[:, None] * phi[None, :] + 1
        inv_l = np.where(e <= 1e-12, 1e12, 1 / e)
        alpha = fa / fb * inv_l * (gamma.T @ rho)
        q = ((inv_l + alpha ** 2) * phi).sum(axis=1)
        logp = fa * (rho @ alpha.T - 0.5 * q[None, :] + g[:, None])
        a = logp + np.log(np.maximum(pi, 1e-8))[None, :]
        m = a.max(axis=1)
        e = np.exp(a - m[:, None])
        z = e.sum(axis=1)
        good = (z > 0) & np.isfinite(z)
        gamma = np.full_like(e, 1.0 / s_count)
        gamma[good] = e[good] / z[good][:, None]
        evidence = np.where(good, m + np.log(np.where(good, z, 1.0)), m)
        totals = gamma.sum(axis=0)
        total = totals.sum()
        pi = totals / total if total > 0 and np.isfinite(total) else np.full(s_count, 1.0 / s_count)
        elbo = evidence.sum() + fb * 0.5 * (np.log(inv_l).sum() - inv_l.sum() - (alpha ** 2).sum() + s_count * d_count)
        elbos.append(float(elbo))
        if i > 0 and abs(elbos[-1] - elbos[-2]) < job["epsilon"]:
            break
    return gamma.tolist(), pi.tolist(), elbos


def run(job):
    kind = job["kind"]
    if kind == "rng":
        rng = SeededRNG(job["seed"])
        return {"draws": [str(rng.below(bound)) for bound in map(int, job["bounds"])]}
    start = time.perf_counter()
    if kind == "vbx":
        gamma, pi, elbos = vbx(job)
        return {"gamma": gamma, "pi": pi, "elbos": elbos, "seconds": time.perf_counter() - start}
    if kind == "kmeans":
        clusters, centroids = kmeans(job)
        return {"clusters": clusters, "centroids": centroids, "seconds": time.perf_counter() - start}
    raise ValueError("unknown job kind " + kind)


def main():
    with open(sys.argv[1]) as source:
        jobs = json.load(source)
    with open(sys.argv[2], "w") as target:
        json.dump([run(job) for job in jobs], target)


if __name__ == "__main__":
    main()
