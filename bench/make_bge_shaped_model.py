#!/usr/bin/python3
"""Writes a random-weight BERT encoder with BGE small English v1.5's exact shapes
(12 layers, hidden 384, 12 heads, feed-forward 1536, vocabulary 30522, 512
positions) and a WordPiece tokenizer.json of the same vocabulary size, laid out in
the hub cache the store's embedder reads:

    OUT/models--BAAI--bge-small-en-v1.5/refs/main
    OUT/models--BAAI--bge-small-en-v1.5/snapshots/random/{onnx/model.onnx,tokenizer.json}

The weights are random, so the vectors mean nothing; the cost of running the model
is that of the real one. Usage: make_bge_shaped_model.py OUT
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LAYERS, HIDDEN, HEADS, FFN, VOCAB, POSITIONS, TYPES = 12, 384, 12, 1536, 30522, 512, 2
HEAD = HIDDEN // HEADS
SPECIALS = {"[PAD]": 0, "[UNK]": 100, "[CLS]": 101, "[SEP]": 102, "[MASK]": 103}


def vocabulary():
    """30522 distinct lower-case pseudo-words, with BERT's special token ids."""
    syllables = [c + v for c in "bcdfghklmnprstvwz" for v in "aeiou"]  # 85
    words, i = [], 0
    while len(words) < VOCAB - len(SPECIALS):
        n, word = i, ""
        while True:
            word += syllables[n % len(syllables)]
            n //= len(syllables)
            if n == 0:
                break
        words.append(word)
        i += 1
    vocab, it = {}, iter(words)
    for token_id in range(VOCAB):
        special = [t for t, k in SPECIALS.items() if k == token_id]
        vocab[special[0] if special else next(it)] = token_id
    return vocab


def tokenizer_json(vocab):
    return {
        "version": "1.0",
        "truncation": {"direction": "Right", "max_length": 512, "strategy": "LongestFirst", "stride": 0},
        "padding": None,
        "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for t, i in SPECIALS.items()],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [],
            "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [101], "tokens": ["[CLS]"]},
                               "[SEP]": {"id": "[SEP]", "ids": [102], "tokens": ["[SEP]"]}},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": vocab},
    }


def model():
    rng = np.random.default_rng(7)
    inits, nodes = [], []

    def weight(name, *shape, scale=0.02):
        inits.append(numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name))
        return name

    def const(name, values, dtype=np.int64):
        inits.append(numpy_helper.from_array(np.array(values, dtype=dtype), name))
        return name

    def node(op, inputs, output, **attrs):
        nodes.append(helper.make_node(op, inputs, [output], **attrs))
        return output

    def layer_norm(x, name):
        inits.append(numpy_helper.from_array(np.ones(HIDDEN, np.float32), name + ".gamma"))
        inits.append(numpy_helper.from_array(np.zeros(HIDDEN, np.float32), name + ".beta"))
        return node("LayerNormalization", [x, name + ".gamma", name + ".beta"], name, axis=-1, epsilon=1e-12)

    def dense(x, name, n_in, n_out):
        y = node("MatMul", [x, weight(name + ".w", n_in, n_out)], name + ".mm")
        return node("Add", [y, weight(name + ".b", n_out, scale=0.0)], name)

    # Embeddings: words + positions + token types.
    words = node("Gather", [weight("word_embeddings", VOCAB, HIDDEN), "input_ids"], "words")
    shape = node("Shape", ["input_ids"], "ids_shape")
    length = node("Gather", [shape, const("one", 1)], "length")
    positions = node("Range", [const("zero", 0), length, const("step", 1)], "positions")
    pos = node("Gather", [weight("position_embeddings", POSITIONS, HIDDEN), positions], "pos")
    types = node("Gather", [weight("token_type_embeddings", TYPES, HIDDEN), "token_type_ids"], "types")
    x = node("Add", [node("Add", [words, pos], "words_pos"), types], "embedded")
    x = layer_norm(x, "embeddings.ln")

    # Additive attention mask: 0 for tokens, -10000 for padding, as [B, 1, 1, T].
    mask = node("Cast", ["attention_mask"], "mask_f", to=TensorProto.FLOAT)
    inverted = node("Sub", [const("one_f", 1.0, np.float32), mask], "mask_inv")
    additive = node("Mul", [inverted, const("neg", -10000.0, np.float32)], "mask_add")
    additive = node("Unsqueeze", [additive, const("axes12", [1, 2])], "mask4")

    split_heads = const("split_heads", [0, 0, HEADS, HEAD])
    merge_heads = const("merge_heads", [0, 0, HIDDEN])
    scale = const("scale", 1.0 / np.sqrt(HEAD), np.float32)
    for i in range(LAYERS):
        p = f"layer{i}"
        q = node("Transpose", [node("Reshape", [dense(x, p + ".q", HIDDEN, HIDDEN), split_heads], p + ".q4")],
                 p + ".qt", perm=[0, 2, 1, 3])
        k = node("Transpose", [node("Reshape", [dense(x, p + ".k", HIDDEN, HIDDEN), split_heads], p + ".k4")],
                 p + ".kt", perm=[0, 2, 3, 1])
        v = node("Transpose", [node("Reshape", [dense(x, p + ".v", HIDDEN, HIDDEN), split_heads], p + ".v4")],
                 p + ".vt", perm=[0, 2, 1, 3])
        scores = node("Add", [node("Mul", [node("MatMul", [q, k], p + ".qk"), scale], p + ".scaled"), additive],
                      p + ".scores")
        probs = node("Softmax", [scores], p + ".probs", axis=-1)
        context = node("Transpose", [node("MatMul", [probs, v], p + ".ctx")], p + ".ctxt", perm=[0, 2, 1, 3])
        context = node("Reshape", [context, merge_heads], p + ".ctx3")
        x = layer_norm(node("Add", [dense(context, p + ".o", HIDDEN, HIDDEN), x], p + ".res1"), p + ".ln1")
        # GELU with erf, as BERT uses it.
        h = dense(x, p + ".ffn1", HIDDEN, FFN)
        erf = node("Erf", [node("Mul", [h, const(p + ".rsqrt2", 1 / np.sqrt(2), np.float32)], p + ".hs")], p + ".erf")
        gelu = node("Mul", [node("Mul", [h, const(p + ".half", 0.5, np.float32)], p + ".hh"),
                            node("Add", [erf, const(p + ".onep", 1.0, np.float32)], p + ".erf1")], p + ".gelu")
        x = layer_norm(node("Add", [dense(gelu, p + ".ffn2", FFN, HIDDEN), x], p + ".res2"), p + ".ln2")
    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))

    ids = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "tokens"])
           for n in ("input_ids", "attention_mask", "token_type_ids")]
    out = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "tokens", HIDDEN])
    graph = helper.make_graph(nodes, "bge_small_shaped", ids, [out], inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = os.path.join(sys.argv[1], "models--BAAI--bge-small-en-v1.5")
    snapshot = os.path.join(folder, "snapshots", "random")
    os.makedirs(os.path.join(snapshot, "onnx"), exist_ok=True)
    os.makedirs(os.path.join(folder, "refs"), exist_ok=True)
    with open(os.path.join(snapshot, "tokenizer.json"), "w") as f:
        json.dump(tokenizer_json(vocabulary()), f)
    onnx.save(model(), os.path.join(snapshot, "onnx", "model.onnx"))
    with open(os.path.join(folder, "refs", "main"), "w") as f:
        f.write("random")


if __name__ == "__main__":
    main()
