#!/usr/bin/python3
"""An independent byte-level BPE for checking the NeuTTS tokenizer.

Usage: neutts_bpe_reference.py <strings.json> <out dir> <merge count>

Learns <merge count> merges from the strings with the published byte-level BPE training
(split by the pre-tokenizer pattern, bytes mapped through the GPT-2 byte table, the most
frequent adjacent pair merged again and again, ties to the pair seen first), writes
<out dir>/tokenizer.json and then <out dir>/ids.json: each string's token ids as the
published encoding gives them (merges applied lowest rank first, leftmost among equals).
"""
import json
import sys

import regex

PATTERN = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}"
           r"| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+")


def bytes_to_unicode():
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    table = {}
    extra = 0
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return table


BYTES = bytes_to_unicode()


def pieces(text):
    return ["".join(BYTES[b] for b in piece.encode("utf-8")) for piece in regex.findall(PATTERN, text)]


def train(strings, merge_count):
    words = {}
    for text in strings:
        for piece in pieces(text):
            words[piece] = words.get(piece, 0) + 1
    splits = {word: list(word) for word in words}
    merges = []
    for _ in range(merge_count):
        counts = {}
        order = []
        for word, count in words.items():
            symbols = splits[word]
            for pair in zip(symbols, symbols[1:]):
                if pair not in counts:
                    counts[pair] = 0
                    order.append(pair)
                counts[pair] += count
        if not counts:
            break
        best = max(order, key=lambda pair: counts[pair])
        merges.append(best)
        for word, symbols in splits.items():
            merged = []
            i = 0
            while i < len(symbols):
                if i + 1 < len(symbols) and (symbols[i], symbols[i + 1]) == best:
                    merged.append(symbols[i] + symbols[i + 1])
                    i += 2
                else:
                    merged.append(symbols[i])
                    i += 1
            splits[word] = merged
    return merges


def encode(text, vocab, ranks):
    ids = []
    for piece in pieces(text):
        symbols = list(piece)
        while len(symbols) >= 2:
            candidates = [(ranks.get((a, b)), i) for i, (a, b) in enumerate(zip(symbols, symbols[1:]))]
            candidates = [(rank, i) for rank, i in candidates if rank is not None]
            if not candidates:
                break
            _, i = min(candidates)
            symbols[i:i + 2] = [symbols[i] + symbols[i + 1]]
        ids.extend(vocab[symbol] for symbol in symbols if symbol in vocab)
    return ids


def main():
    strings = json.load(open(sys.argv[1], encoding="utf-8"))
    out = sys.argv[2]
    merges = train(strings, int(sys.argv[3]))
    vocab = {BYTES[b]: b for b in range(256)}
    for a, b in merges:
        vocab.setdefault(a + b, len(vocab))
    ranks = {pair: rank for rank, pair in enumerate(merges)}
    tokenizer = {
        "model": {"type": "BPE", "vocab": vocab, "merges": [a + " " + b for a, b in merges]},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": PATTERN}, "behavior": "Isolated"},
            {"type": "ByteLevel", "add_prefix_space": False}]},
        "added_tokens": [{"id": len(vocab), "content": "<|speech_0|>"}],
    }
    with open(out + "/tokenizer.json", "w", encoding="utf-8") as file:
        json.dump(tokenizer, file, ensure_ascii=False)
    with open(out + "/ids.json", "w", encoding="utf-8") as file:
        json.dump([encode(text, vocab, ranks) for text in strings], file)


if __name__ == "__main__":
    main()
