"""Writes small ONNX models with the page detector's inputs and outputs, for tests only.

  quadrants.onnx  scores each quarter of the page by its mean red, green and blue (planar input):
                  detection 3q+c covers quarter q (top-left, top-right, bottom-left, bottom-right)
                  with label c and score mean(channel c)^2, boxes scaled by orig_target_sizes.
  fixed.onnx      always the detections given as JSON in KQ_FIXED_DETECTIONS (or a default set).
  broken.onnx     not a model at all.
  bench.onnx      (with --bench) a stack of convolutions of roughly a real detector's work per
                  640 x 640 input, for timing only; its detections mean nothing.

Usage: /usr/bin/python3 detector-models.py OUTDIR [--bench]
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

N = 300


def io():
    inputs = [
        helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640]),
        helper.make_tensor_value_info("orig_target_sizes", TensorProto.INT64, [1, 2]),
    ]
    outputs = [
        helper.make_tensor_value_info("labels", TensorProto.INT64, [1, N]),
        helper.make_tensor_value_info("boxes", TensorProto.FLOAT, [1, N, 4]),
        helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, N]),
    ]
    return inputs, outputs


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_v"))


def scaled_boxes(nodes, unit_name):
    """boxes = unit boxes [1, N, 4] (fractions) * [w, h, w, h] from orig_target_sizes."""
    nodes += [
        helper.make_node("Cast", ["orig_target_sizes"], ["sizes_f"], to=TensorProto.FLOAT),
        const("wh_idx", np.array([0, 1, 0, 1], dtype=np.int64)),
        helper.make_node("Gather", ["sizes_f", "wh_idx"], ["scale4"], axis=1),  # [1, 4]
        const("scale_shape", np.array([1, 1, 4], dtype=np.int64)),
        helper.make_node("Reshape", ["scale4", "scale_shape"], ["scale"]),
        helper.make_node("Mul", [unit_name, "scale"], ["boxes"]),
    ]


def quadrants():
    nodes = []
    quarters = [(0, 320, 0, 320), (0, 320, 320, 640), (320, 640, 0, 320), (320, 640, 320, 640)]
    boxes = np.zeros((1, N, 4), dtype=np.float32)
    labels = np.zeros((1, N), dtype=np.int64)
    score_parts = []
    for q, (y0, y1, x0, x1) in enumerate(quarters):
        name = f"q{q}"
        nodes += [
            const(f"{name}_s", np.array([0, 0, y0, x0], dtype=np.int64)),
            const(f"{name}_e", np.array([1, 3, y1, x1], dtype=np.int64)),
            helper.make_node("Slice", ["images", f"{name}_s", f"{name}_e"], [f"{name}_px"]),
            helper.make_node("ReduceMean", [f"{name}_px"], [f"{name}_mean"], axes=[2, 3], keepdims=0),  # [1, 3]
        ]
        score_parts.append(f"{name}_mean")
        for c in range(3):
            boxes[0, q * 3 + c] = [x0 / 640, y0 / 640, x1 / 640, y1 / 640]
            labels[0, q * 3 + c] = c
    nodes += [
        helper.make_node("Concat", score_parts, ["means"], axis=1),  # [1, 12]
        helper.make_node("Mul", ["means", "means"], ["squares"]),
        const("pad", np.array([0, 0, 0, N - 12], dtype=np.int64)),
        helper.make_node("Pad", ["squares", "pad"], ["scores"]),
        const("labels_c", labels),
        helper.make_node("Identity", ["labels_c"], ["labels"]),
        const("unit_boxes", boxes),
    ]
    scaled_boxes(nodes, "unit_boxes")
    return nodes


DEFAULT_FIXED = [
    # label, score, x1, y1, x2, y2 in fractions of the page
    [0, 0.9, 0.55, 0.05, 0.95, 0.35],
    [1, 0.8, 0.62, 0.10, 0.88, 0.30],
    [0, 0.7, 0.05, 0.55, 0.45, 0.90],
]


def fixed():
    rows = json.loads(os.environ.get("KQ_FIXED_DETECTIONS", "null") or "null") or DEFAULT_FIXED
    boxes = np.zeros((1, N, 4), dtype=np.float32)
    labels = np.zeros((1, N), dtype=np.int64)
    scores = np.zeros((1, N), dtype=np.float32)
    for i, (label, score, *box) in enumerate(rows):
        labels[0, i], scores[0, i], boxes[0, i] = label, score, box
    nodes = [const("labels_c", labels), helper.make_node("Identity", ["labels_c"], ["labels"])]
    # The scores also read the image, so the graph uses both inputs as the real model does.
    nodes += [
        helper.make_node("ReduceMean", ["images"], ["img_mean"], keepdims=0),
        const("zero", np.array(0, dtype=np.float32)),
        helper.make_node("Mul", ["img_mean", "zero"], ["img_zero"]),
        const("scores_c", scores),
        helper.make_node("Add", ["scores_c", "img_zero"], ["scores"]),
        const("unit_boxes", boxes),
    ]
    scaled_boxes(nodes, "unit_boxes")
    return nodes


def bench():
    rng = np.random.default_rng(7)
    nodes = []
    layers = [(3, 32, 2), (32, 64, 2), (64, 128, 2), (128, 128, 1), (128, 256, 2), (256, 256, 1), (256, 256, 1), (256, 256, 1)]
    x = "images"
    for i, (cin, cout, stride) in enumerate(layers):
        w = (rng.standard_normal((cout, cin, 3, 3)) * (1.0 / np.sqrt(cin * 9))).astype(np.float32)
        nodes += [
            const(f"w{i}", w),
            const(f"b{i}", np.zeros(cout, dtype=np.float32)),
            helper.make_node("Conv", [x, f"w{i}", f"b{i}"], [f"c{i}"], pads=[1, 1, 1, 1], strides=[stride, stride]),
            helper.make_node("Relu", [f"c{i}"], [f"r{i}"]),
        ]
        x = f"r{i}"
    head = (rng.standard_normal((256, N * 5)) * 0.01).astype(np.float32)
    nodes += [
        helper.make_node("GlobalAveragePool", [x], ["pooled4"]),
        const("flat_shape", np.array([1, 256], dtype=np.int64)),
        helper.make_node("Reshape", ["pooled4", "flat_shape"], ["pooled"]),
        const("head", head),
        helper.make_node("MatMul", ["pooled", "head"], ["raw"]),
        helper.make_node("Sigmoid", ["raw"], ["squashed"]),
        const("split_sizes", np.array([N * 4, N], dtype=np.int64)),
        helper.make_node("Split", ["squashed", "split_sizes"], ["box_flat", "score_flat"], axis=1),
        const("box_shape", np.array([1, N, 4], dtype=np.int64)),
        helper.make_node("Reshape", ["box_flat", "box_shape"], ["unit_boxes"]),
        helper.make_node("Identity", ["score_flat"], ["scores"]),
        const("labels_c", np.zeros((1, N), dtype=np.int64)),
        helper.make_node("Identity", ["labels_c"], ["labels"]),
    ]
    scaled_boxes(nodes, "unit_boxes")
    return nodes


def save(nodes, path):
    inputs, outputs = io()
    graph = helper.make_graph(nodes, "detector", inputs, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    save(quadrants(), os.path.join(out, "quadrants.onnx"))
    save(fixed(), os.path.join(out, "fixed.onnx"))
    with open(os.path.join(out, "broken.onnx"), "wb") as f:
        f.write(b"this is not an onnx model\n")
    if "--bench" in sys.argv[2:]:
        save(bench(), os.path.join(out, "bench.onnx"))


if __name__ == "__main__":
    main()
