#!/usr/bin/python3
"""Writes an encoder whose token vectors are one-hot rows of the token ids (width DEPTH), so the
service's pooled, normalised vector of a text is its bag of ids scaled to unit length: a test
reads the ids back from it.

Usage: make_one_hot.py DEPTH OUT_ONNX
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main():
    depth, out = int(sys.argv[1]), sys.argv[2]
    nodes = [helper.make_node("OneHot", ["input_ids", "depth", "off_on"], ["last_hidden_state"], axis=-1)]
    inits = [numpy_helper.from_array(np.array([depth], np.int64), "depth"),
             numpy_helper.from_array(np.array([0.0, 1.0], np.float32), "off_on")]
    inputs = [helper.make_tensor_value_info(k, TensorProto.INT64, ["n", "L"])
              for k in ("input_ids", "attention_mask", "token_type_ids")]
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["n", "L", depth])]
    graph = helper.make_graph(nodes, "one_hot_ids", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, out)


if __name__ == "__main__":
    main()
