#!/usr/bin/python3
"""Writes the voice-activity detector's compiled-model folder from the Silero network.

usage: make_silero_vad_model.py SOURCE.onnx MODELS_DIRECTORY

The source network (silero_vad_legacy.onnx) takes a [batch, samples] waveform, a sample
rate and LSTM states h and c of shape [2, batch, 64]. VadManager speaks another
interface: "audio_input" [1, 4160] (64 context samples and a 4,096-sample chunk),
"hidden_state" and "cell_state" [1, 128] in, "vad_output" (the speech probability),
"new_hidden_state" and "new_cell_state" [1, 128] out. This script keeps the network's
nodes and weights as they are and adds only the adapters around them: the sample rate
becomes a constant 16,000, the flat states are reshaped to [2, 1, 64] on the way in and
back to [1, 128] on the way out.

The result is MODELS_DIRECTORY/silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc with
"model.onnx" and "coremldata.bin" (the runtime's JSON description), the layout the model
cache holds after a download.
"""
import json
import os
import sys

import onnx
from onnx import TensorProto, helper, numpy_helper
import numpy as np

REPOSITORY_FOLDER = "silero-vad"
BUNDLE = "silero-vad-unified-256ms-v6.2.1.mlmodelc"
CHUNK = 4096
CONTEXT = 64
STATE = 128


def wrap(source_path):
    model = onnx.load(source_path)
    graph = model.graph
    source_inputs = {value.name for value in graph.input}
    source_outputs = {value.name for value in graph.output}
    if source_inputs != {"input", "sr", "h", "c"} or source_outputs != {"output", "hn", "cn"}:
        raise SystemExit(f"unexpected interface: inputs {sorted(source_inputs)}, outputs {sorted(source_outputs)}")

    taken = {node_output for node in graph.node for node_output in node.output}
    taken |= {initializer.name for initializer in graph.initializer} | source_inputs

    def fresh(name):
        if name in taken:
            raise SystemExit(f"adapter name {name} is already used by the network")
        taken.add(name)
        return name

    state_shape = fresh("vad_adapter_state_shape")
    flat_shape = fresh("vad_adapter_flat_shape")
    adapters_in = [
        helper.make_node("Identity", ["audio_input"], ["input"]),
        helper.make_node("Reshape", ["hidden_state", state_shape], ["h"]),
        helper.make_node("Reshape", ["cell_state", state_shape], ["c"]),
    ]
    adapters_out = [
        helper.make_node("Identity", ["output"], ["vad_output"]),
        helper.make_node("Reshape", ["hn", flat_shape], ["new_hidden_state"]),
        helper.make_node("Reshape", ["cn", flat_shape], ["new_cell_state"]),
    ]
    constants = [
        numpy_helper.from_array(np.array(16000, dtype=np.int64), "sr"),
        numpy_helper.from_array(np.array([2, 1, STATE // 2], dtype=np.int64), state_shape),
        numpy_helper.from_array(np.array([1, STATE], dtype=np.int64), flat_shape),
    ]

    nodes = adapters_in + list(graph.node) + adapters_out
    del graph.node[:]
    graph.node.extend(nodes)
    graph.initializer.extend(constants)
    del graph.input[:]
    graph.input.extend([
        helper.make_tensor_value_info("audio_input", TensorProto.FLOAT, [1, CONTEXT + CHUNK]),
        helper.make_tensor_value_info("hidden_state", TensorProto.FLOAT, [1, STATE]),
        helper.make_tensor_value_info("cell_state", TensorProto.FLOAT, [1, STATE]),
    ])
    del graph.output[:]
    graph.output.extend([
        helper.make_tensor_value_info("vad_output", TensorProto.FLOAT, [1, 1]),
        helper.make_tensor_value_info("new_hidden_state", TensorProto.FLOAT, [1, STATE]),
        helper.make_tensor_value_info("new_cell_state", TensorProto.FLOAT, [1, STATE]),
    ])
    # Shapes the source recorded for its old outputs no longer hold for every use.
    del graph.value_info[:]
    return model


def description(source_path):
    def feature(name, shape):
        return {"name": name, "dataType": "Float32", "shape": shape}

    return {
        "formatVersion": 1,
        "modelFile": "model.onnx",
        "inputs": [
            feature("audio_input", [1, CONTEXT + CHUNK]),
            feature("hidden_state", [1, STATE]),
            feature("cell_state", [1, STATE]),
        ],
        "outputs": [
            feature("vad_output", [1, 1]),
            feature("new_hidden_state", [1, STATE]),
            feature("new_cell_state", [1, STATE]),
        ],
        "metadata": {
            "shortDescription": "Silero voice activity detector on 256 ms chunks with 64 samples of context",
            "creatorDefined": {"source": os.path.basename(source_path), "sampleRate": "16000"},
        },
    }


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source_path, models_directory = sys.argv[1], sys.argv[2]
    model = wrap(source_path)
    onnx.checker.check_model(model)
    bundle = os.path.join(models_directory, REPOSITORY_FOLDER, BUNDLE)
    os.makedirs(bundle, exist_ok=True)
    onnx.save(model, os.path.join(bundle, "model.onnx"))
    with open(os.path.join(bundle, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(description(source_path), out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
