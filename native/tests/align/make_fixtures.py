#!/usr/bin/python3
"""Makes the test fixtures of the embedding service in OUT (run at test time, never committed):

  tokenizer.json       a tiny Unigram tokenizer trained on the sample (older Metaspace form,
                       TemplateProcessing), in the layout of an XLM-R style tokenizer.json
  tokenizer_new.json   the same tokenizer in the newer forms (Metaspace prepend_scheme/split
                       inside a Sequence, RobertaProcessing)
  model.onnx           a small encoder with input_ids, attention_mask, token_type_ids -> [n, L, H]
                       whose padded positions are deliberately far from zero
  flat.onnx            the same encoder already pooled: output [n, H]
  int_output.onnx      an encoder whose first output is int64
  bag.onnx             token embeddings alone, so a pooled vector is the mean of its tokens' vectors:
                       texts that share words land near each other (for alignment tests)
  nan.onnx             token embeddings whose first component is NaN and second infinite
  run_error.onnx       an encoder that loads but fails every run (a reshape to a size that never fits)
  reference.json       texts, their ids from SentencePiece itself, and the expected unit vectors
                       computed with NumPy

Usage: make_fixtures.py SAMPLE_TXT OUT_DIR
       make_fixtures.py SAMPLE_TXT OUT_DIR --hidden 384 --layers 12
The second form (for the benchmark) writes only tokenizer.json and a model.onnx of that width with
that many feed-forward layers (4H wide) before the output: about the multiply-adds per token of a
MiniLM-sized encoder without its attention; --vocab N gives it room for ids below N (for other
tokenizers than the one written here).
"""
import argparse
import base64
import io
import json
import os

import numpy as np
import onnx
import sentencepiece as spm
from onnx import TensorProto, helper, numpy_helper
from sentencepiece import sentencepiece_model_pb2

H = 32  # the test encoder's width; the benchmark's may differ
MAX_TOKENS = 128
HELD_OUT = 8  # the sample's last lines stay out of training: their rare characters are unknown


def train(lines):
    model = io.BytesIO()
    spm.SentencePieceTrainer.train(
        sentence_iterator=iter(lines), model_writer=model, model_type="unigram", vocab_size=1500,
        hard_vocab_limit=False, character_coverage=1.0, normalization_rule_name="nmt_nfkc",
        bos_id=0, pad_id=1, eos_id=2, unk_id=3, num_threads=1, minloglevel=2)
    return model.getvalue()


def tokenizer_json(proto, newer):
    vocab = [[p.piece, p.score] for p in proto.pieces] + [["<mask>", 0.0]]
    mask_id = len(vocab) - 1

    def added(content, id_, lstrip=False):
        return {"id": id_, "content": content, "single_word": False, "lstrip": lstrip, "rstrip": False,
                "normalized": False, "special": True}

    charsmap = base64.b64encode(proto.normalizer_spec.precompiled_charsmap).decode()
    if newer:
        pre = {"type": "Sequence", "pretokenizers": [
            {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True}]}
        post = {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0], "trim_offsets": True,
                "add_prefix_space": True}
    else:
        pre = {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True, "str_rep": "\u2581"}
        post = {"type": "TemplateProcessing",
                "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                           {"SpecialToken": {"id": "</s>", "type_id": 0}}],
                "pair": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                         {"SpecialToken": {"id": "</s>", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                         {"SpecialToken": {"id": "</s>", "type_id": 1}}],
                "special_tokens": {"<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                                   "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}}
    return {
        "version": "1.0",
        "truncation": {"direction": "Right", "max_length": 512, "strategy": "LongestFirst", "stride": 0},
        "padding": None,
        "added_tokens": [added("<s>", 0), added("<pad>", 1), added("</s>", 2), added("<unk>", 3),
                         added("<mask>", mask_id, lstrip=True)],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap": charsmap},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
        "pre_tokenizer": pre,
        "post_processor": post,
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True},
        "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab},
    }


def weights(vocab_size, rng, hidden=H, layers=0):
    w = {
        "embeddings": rng.normal(0, 0.5, (vocab_size, hidden)).astype(np.float32),
        "types": rng.normal(0, 0.5, (2, hidden)).astype(np.float32),
        "positions": rng.normal(0, 0.5, (MAX_TOKENS + 2, hidden)).astype(np.float32),
        "w_token": rng.normal(0, 0.4 * (32 / hidden) ** 0.5, (hidden, hidden)).astype(np.float32),
        "w_context": rng.normal(0, 0.4 * (32 / hidden) ** 0.5, (hidden, hidden)).astype(np.float32),
    }
    for i in range(layers):
        w[f"up{i}"] = rng.normal(0, hidden ** -0.5, (hidden, 4 * hidden)).astype(np.float32)
        w[f"down{i}"] = rng.normal(0, (4 * hidden) ** -0.5, (4 * hidden, hidden)).astype(np.float32)
    return w


def encoder(w, output="tokens", layers=0):
    """h = E[ids] + T[types] + P[pos]; ctx = masked mean of h; out = tanh(h Wt + ctx Wc).

    Real tokens never see padding (ctx is masked), but padded positions get large outputs, so a
    pooling that ignores the mask is caught."""
    n = helper.make_node
    nodes = [
        n("Shape", ["input_ids"], ["ids_shape"]),
        n("ConstantOfShape", ["ids_shape"], ["ones"], value=numpy_helper.from_array(np.array([1], np.int64))),
        n("CumSum", ["ones", "axis1_scalar"], ["counts"]),
        n("Sub", ["counts", "one"], ["position_ids"]),
        n("Gather", ["embeddings", "input_ids"], ["e"]),
        n("Gather", ["types", "token_type_ids"], ["t"]),
        n("Gather", ["positions", "position_ids"], ["p"]),
        n("Add", ["e", "t"], ["et"]),
        n("Add", ["et", "p"], ["h0"]),
    ]
    for i in range(layers):  # h = h + tanh(h Up) Down
        nodes += [
            n("MatMul", [f"h{i}", f"up{i}"], [f"u{i}"]),
            n("Tanh", [f"u{i}"], [f"a{i}"]),
            n("MatMul", [f"a{i}", f"down{i}"], [f"d{i}"]),
            n("Add", [f"h{i}", f"d{i}"], [f"h{i + 1}"]),
        ]
    nodes += [
        n("Identity", [f"h{layers}"], ["h"]),
        n("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        n("Unsqueeze", ["mask_f", "axis2"], ["mask3"]),
        n("Mul", ["h", "mask3"], ["h_masked"]),
        n("ReduceSum", ["h_masked", "axis1"], ["h_sum"], keepdims=1),
        n("ReduceSum", ["mask3", "axis1"], ["m_sum"], keepdims=1),
        n("Div", ["h_sum", "m_sum"], ["ctx"]),
        n("MatMul", ["h", "w_token"], ["a"]),
        n("MatMul", ["ctx", "w_context"], ["b"]),
        n("Add", ["a", "b"], ["ab"]),
        n("Tanh", ["ab"], ["tokens"]),
    ]
    hidden = w["w_token"].shape[0]
    out_shape = ["n", "L", hidden]
    out_type = TensorProto.FLOAT
    if output == "flat":
        nodes.append(n("ReduceSum", ["tokens", "axis1"], ["pooled"], keepdims=0))
        out_shape, final = ["n", hidden], "pooled"
    elif output == "int":
        nodes.append(n("Cast", ["tokens"], ["as_int"], to=TensorProto.INT64))
        out_type, final = TensorProto.INT64, "as_int"
    else:
        final = "tokens"
    nodes.append(n("Identity", [final], ["last_hidden_state"]))
    inits = [numpy_helper.from_array(v, k) for k, v in w.items()] + [
        numpy_helper.from_array(np.array([1], np.int64), "axis1"),
        numpy_helper.from_array(np.array(1, np.int64), "axis1_scalar"),
        numpy_helper.from_array(np.array([2], np.int64), "axis2"),
        numpy_helper.from_array(np.array(1, np.int64), "one"),
    ]
    inputs = [helper.make_tensor_value_info(k, TensorProto.INT64, ["n", "L"])
              for k in ("input_ids", "attention_mask", "token_type_ids")]
    outputs = [helper.make_tensor_value_info("last_hidden_state", out_type, out_shape)]
    graph = helper.make_graph(nodes, "tiny_encoder", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def bag_encoder(w):
    """last_hidden_state = E[ids]; the service's masked mean then averages the tokens' vectors."""
    nodes = [helper.make_node("Gather", ["embeddings", "input_ids"], ["last_hidden_state"])]
    inputs = [helper.make_tensor_value_info(k, TensorProto.INT64, ["n", "L"])
              for k in ("input_ids", "attention_mask", "token_type_ids")]
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["n", "L", H])]
    graph = helper.make_graph(nodes, "bag_of_tokens", inputs, outputs,
                              [numpy_helper.from_array(w["embeddings"], "embeddings")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def nan_encoder(w):
    """last_hidden_state = E[ids] * [NaN, inf, 1, 1, ...]: a model gone wrong."""
    scale = np.ones(H, np.float32)
    scale[0], scale[1] = np.nan, np.inf
    nodes = [helper.make_node("Gather", ["embeddings", "input_ids"], ["e"]),
             helper.make_node("Mul", ["e", "scale"], ["last_hidden_state"])]
    inputs = [helper.make_tensor_value_info(k, TensorProto.INT64, ["n", "L"])
              for k in ("input_ids", "attention_mask", "token_type_ids")]
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["n", "L", H])]
    graph = helper.make_graph(nodes, "broken", inputs, outputs,
                              [numpy_helper.from_array(w["embeddings"], "embeddings"),
                               numpy_helper.from_array(scale, "scale")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def run_error_encoder():
    nodes = [helper.make_node("Reshape", ["input_ids", "shape"], ["flat"]),
             helper.make_node("Cast", ["flat"], ["last_hidden_state"], to=TensorProto.FLOAT)]
    inputs = [helper.make_tensor_value_info(k, TensorProto.INT64, ["n", "L"])
              for k in ("input_ids", "attention_mask", "token_type_ids")]
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [7])]
    graph = helper.make_graph(nodes, "fails", inputs, outputs,
                              [numpy_helper.from_array(np.array([7], np.int64), "shape")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def reference_vector(w, ids):
    """One text alone (no padding): the encoder in NumPy, then the service's pooling in float32."""
    ids = np.array(ids, np.int64)
    h = w["embeddings"][ids] + w["types"][0] + w["positions"][: len(ids)]
    ctx = h.mean(axis=0, dtype=np.float32)
    tokens = np.tanh(h @ w["w_token"] + ctx @ w["w_context"]).astype(np.float32)
    v = np.zeros(H, np.float32)
    for t in range(len(ids)):
        v = (v + tokens[t]).astype(np.float32)
    squares = np.float32(0)
    for x in v:
        squares = np.float32(squares + x * x)
    norm = np.fmax(np.sqrt(squares, dtype=np.float32), np.float32(1e-9))
    return [float(x) for x in (v / norm).astype(np.float32)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sample")
    parser.add_argument("out")
    parser.add_argument("--hidden", type=int, default=H)
    parser.add_argument("--layers", type=int, default=0)
    parser.add_argument("--vocab", type=int, default=0)
    args = parser.parse_args()
    sample_path, out = args.sample, args.out
    os.makedirs(out, exist_ok=True)
    with open(sample_path, encoding="utf-8") as f:
        sample = [line.rstrip("\n") for line in f]
    training = [line for line in sample[:-HELD_OUT] if line.strip()]
    proto_bytes = train(training * 3)
    proto = sentencepiece_model_pb2.ModelProto()
    proto.ParseFromString(proto_bytes)
    sp = spm.SentencePieceProcessor(model_proto=proto_bytes)

    for name, newer in (("tokenizer.json", False), ("tokenizer_new.json", True)):
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(tokenizer_json(proto, newer), f, ensure_ascii=False)

    if args.layers or args.hidden != H:
        w = weights(max(len(proto.pieces) + 1, args.vocab), np.random.default_rng(21), args.hidden, args.layers)
        onnx.save(encoder(w, "tokens", args.layers), os.path.join(out, "model.onnx"))
        return

    w = weights(len(proto.pieces) + 1, np.random.default_rng(21))
    for name, kind in (("model.onnx", "tokens"), ("flat.onnx", "flat"), ("int_output.onnx", "int")):
        onnx.save(encoder(w, kind), os.path.join(out, name))
    onnx.save(bag_encoder(w), os.path.join(out, "bag.onnx"))
    onnx.save(nan_encoder(w), os.path.join(out, "nan.onnx"))
    onnx.save(run_error_encoder(), os.path.join(out, "run_error.onnx"))

    long_text = " ".join(sample[85:125])  # English and Russian lines: far more than 128 tokens
    texts = [sample[0], sample[45], sample[86], sample[128], sample[160], long_text, ""]
    reference = []
    for text in texts:
        ids = [0] + sp.encode(text)[: MAX_TOKENS - 2] + [2]
        reference.append({"text": text, "ids": ids, "full_length": len(sp.encode(text)) + 2,
                          "vector": reference_vector(w, ids)})
    with open(os.path.join(out, "reference.json"), "w", encoding="utf-8") as f:
        json.dump({"hidden": H, "texts": reference}, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
