#!/usr/bin/env python3
"""Reference of the Sortformer speaker-cache and FIFO update, in numpy.

Usage: sortformer_state_reference.py INPUT.json OUTPUT.json

INPUT: {"config": {"numSpeakers", "preEncoderDims", "spkcacheLen", "spkcacheSilFramesPerSpk",
        "fifoLen", "spkcacheUpdatePeriod", "silenceThreshold", "predScoreThreshold",
        "scoresBoostLatest", "strongBoostRate", "weakBoostRate", "minPosScoresRate"},
        "chunks": [{"chunk": [floats], "preds": [floats], "left": int, "right": int}, ...]}
OUTPUT: one object per chunk with the state after it ("spkcache", "spkcachePreds" (null
until the first compression), "fifo", "fifoPreds", "meanSilence", "silenceFrames") and
the chunk's "confirmed" and "tentative" probabilities, all flat and frame-major.

Probabilities, embeddings and boosts are float32 as in the product; a cache score is
worked out in float64 and rounded to float32 once.
"""
import json
import math
import sys

import numpy as np

F32 = np.float32


class State:
    def __init__(self, dims):
        self.spkcache = np.zeros((0, dims), F32)
        self.spkcache_preds = None
        self.fifo = np.zeros((0, dims), F32)
        self.fifo_preds = None
        self.mean_silence = np.zeros(dims, F32)
        self.silence_frames = 0


def log_pred_scores(preds, threshold):
    p = preds.astype(F32)
    ceiling = F32(1) - F32(threshold)
    c = np.minimum(np.maximum(p, F32(0)), ceiling).astype(np.float64)
    silent = np.log1p(-c)
    all_silent = np.zeros(p.shape[0])
    for s in range(p.shape[1]):  # in speaker order, as the product sums them
        all_silent = all_silent + silent[:, s]
    present = np.log(np.maximum(p, F32(threshold)).astype(np.float64))
    scores = present - silent + all_silent[:, None] + math.log(2.0)
    return scores.astype(F32)


def disable_low_scores(preds, scores, min_pos):
    scores = scores.copy()
    for s in range(preds.shape[1]):
        positive = np.sum((preds[:, s] > 0.5) & (scores[:, s] > 0))
        low = ~(preds[:, s] > 0.5)
        doubtful = (scores[:, s] <= 0) & (positive >= min_pos)
        scores[low | doubtful, s] = -np.inf
    return scores


def boost_top_k(scores, frames, k, scale):
    boost = F32(scale) * F32(math.log(2.0))
    for s in range(scores.shape[1]):
        eligible = [f for f in range(frames) if scores[f, s] != -np.inf]
        eligible.sort(key=lambda f: (-float(scores[f, s]), f))
        for f in eligible[:max(k, 0)]:
            scores[f, s] = F32(scores[f, s] + boost)


def top_k_indices(scores, k, silence_rows):
    frames, n = scores.shape
    candidates = [(-float(scores[f, s]), s * frames + f) for s in range(n) for f in range(frames)
                  if scores[f, s] != -np.inf]
    candidates.sort()
    kept = sorted(d for _, d in candidates[:k])
    indices, disabled = [0] * k, [True] * k
    for j, d in enumerate(kept):
        frame = d % frames
        if frame < frames - silence_rows:
            indices[j], disabled[j] = frame, False
    return indices, disabled


def compress(state, cfg):
    n, capacity, silence_rows = cfg["numSpeakers"], cfg["spkcacheLen"], cfg["spkcacheSilFramesPerSpk"]
    preds = state.spkcache_preds
    frames = preds.shape[0]
    per_speaker = capacity // n - silence_rows
    strong_k = int(F32(per_speaker) * F32(cfg["strongBoostRate"]))
    weak_k = int(F32(per_speaker) * F32(cfg["weakBoostRate"]))
    min_pos = int(F32(per_speaker) * F32(cfg["minPosScoresRate"]))
    scores = disable_low_scores(preds, log_pred_scores(preds, cfg["predScoreThreshold"]), min_pos)
    scores[capacity:frames, :] = scores[capacity:frames, :] + F32(cfg["scoresBoostLatest"])
    if strong_k >= 1:
        boost_top_k(scores, frames, min(frames, strong_k), 2)
    if weak_k >= 1:
        boost_top_k(scores, frames, min(frames, weak_k), 1)
    scores = np.vstack([scores, np.full((silence_rows, n), np.inf, F32)])
    indices, disabled = top_k_indices(scores, capacity, silence_rows)
    cache = np.zeros((capacity, state.spkcache.shape[1]), F32)
    cache_preds = np.zeros((capacity, n), F32)
    for j in range(capacity):
        if disabled[j]:
            cache[j] = state.mean_silence
        else:
            cache[j] = state.spkcache[indices[j]]
            cache_preds[j] = preds[indices[j]]
    state.spkcache, state.spkcache_preds = cache, cache_preds


def update_silence(state, embeddings, preds, threshold):
    for i in range(preds.shape[0]):
        total = F32(0)
        for value in preds[i]:
            total = F32(total + value)
        if F32(threshold) > total:
            c = F32(state.silence_frames)
            state.mean_silence = ((state.mean_silence * c + embeddings[i]) / F32(c + F32(1))).astype(F32)
            state.silence_frames += 1


def streaming_update(state, cfg, chunk, preds, left, right):
    n, dims = cfg["numSpeakers"], cfg["preEncoderDims"]
    cached, queued = state.spkcache.shape[0], state.fifo.shape[0]
    if queued > 0:
        assert len(preds) >= n * (cached + queued), "FIFO predictions short"
        state.fifo_preds = preds[n * cached:n * (cached + queued)].reshape(queued, n)
    frames = len(chunk) // dims
    core = frames - left - right
    assert core >= 0, "no core"
    start, end, full = n * (cached + queued + left), n * (cached + queued + left + core), n * (cached + queued + frames)
    assert len(preds) >= full, "chunk predictions short"
    confirmed, tentative = preds[start:end].reshape(core, n), preds[end:full].reshape(-1, n)
    core_embeddings = chunk[left * dims:(left + core) * dims].reshape(core, dims)
    state.fifo = np.vstack([state.fifo, core_embeddings])
    state.fifo_preds = confirmed if state.fifo_preds is None else np.vstack([state.fifo_preds, confirmed])
    rows = state.fifo.shape[0]
    if rows > cfg["fifoLen"]:
        pop = min(rows, max(cfg["spkcacheUpdatePeriod"], rows - cfg["fifoLen"]))
        popped, popped_preds = state.fifo[:pop], state.fifo_preds[:pop]
        update_silence(state, popped, popped_preds, cfg["silenceThreshold"])
        state.fifo, state.fifo_preds = state.fifo[pop:], state.fifo_preds[pop:]
        state.spkcache = np.vstack([state.spkcache, popped])
        if state.spkcache_preds is not None:
            state.spkcache_preds = np.vstack([state.spkcache_preds, popped_preds])
        if state.spkcache.shape[0] > cfg["spkcacheLen"]:
            if state.spkcache_preds is None:
                fresh = preds[:n * cached].reshape(cached, n)
                state.spkcache_preds = np.vstack([fresh, popped_preds])
            compress(state, cfg)
    return confirmed, tentative


def flat(array):
    return None if array is None else [float(v) for v in np.asarray(array, F32).reshape(-1)]


def main():
    with open(sys.argv[1]) as source:
        job = json.load(source)
    cfg = job["config"]
    state = State(cfg["preEncoderDims"])
    results = []
    for step in job["chunks"]:
        confirmed, tentative = streaming_update(state, cfg, np.array(step["chunk"], F32), np.array(step["preds"], F32),
                                                step["left"], step["right"])
        results.append({"spkcache": flat(state.spkcache), "spkcachePreds": flat(state.spkcache_preds),
                        "fifo": flat(state.fifo), "fifoPreds": flat(state.fifo_preds),
                        "meanSilence": flat(state.mean_silence), "silenceFrames": state.silence_frames,
                        "confirmed": flat(confirmed), "tentative": flat(tentative)})
    with open(sys.argv[2], "w") as sink:
        json.dump(results, sink)


if __name__ == "__main__":
    main()
