#!/usr/bin/env python3
"""Exports an openai/whisper-<size> checkpoint (safetensors) into the ONNX layout that sherpa-onnx's
Whisper recognizer reads: <size>-encoder.onnx, <size>-decoder.onnx and <size>-tokens.txt.

The graphs are written directly with onnx from the weights, so no deep-learning framework is
needed. The encoder takes the log-mel features (N, n_mels, T) of any length up to 30 seconds and
returns every decoder layer's cross-attention keys and values; the decoder takes tokens, the
self-attention caches, the cross keys/values and the offset of the tokens, and returns the logits
and the updated caches.

  export-whisper.py SIZE OUTPUT_FOLDER      (SIZE: tiny.en, base.en, tiny, base, small)
With them go int8 variants (<size>-encoder.int8.onnx, <size>-decoder.int8.onnx: weights quantised
by onnxruntime, a quarter of the size). The folder is written through a temporary sibling and
renamed when complete, and kept when it is already complete, so a second run does nothing.

The graphs are laid out for memory: the encoder's attention runs one head at a time, and the
float32 decoder holds its token embedding once (see decoder()).
"""
import base64
import hashlib
import json
import logging
import os
import shutil
import sys
import tempfile
from pathlib import Path

import numpy as np
import onnx
from huggingface_hub import HfApi, hf_hub_download
from onnx import TensorProto, helper, numpy_helper
from onnxruntime.quantization import QuantType, quantize_dynamic
from safetensors.numpy import load_file

OPSET = 17
COMPLETE = ".complete"


CHECKPOINT_FILES = ("config.json", "generation_config.json", "vocab.json", "added_tokens.json", "model.safetensors")


def fetch(repo, cache, names=CHECKPOINT_FILES):
    """A repository's files, each checked against the hub's size and (for LFS files) SHA-256."""
    api = HfApi()
    revision = api.model_info(repo).sha
    listing = {f.path: f for f in api.list_repo_tree(repo, revision=revision, recursive=True)}
    paths = {}
    for name in names:
        path = Path(hf_hub_download(repo, name, revision=revision, cache_dir=cache))
        entry = listing[name]
        if path.stat().st_size != entry.size:
            sys.exit(f"{Path(sys.argv[0]).name}: {name} of {repo} has {path.stat().st_size} bytes, expected {entry.size}")
        if entry.lfs is not None:
            digest = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
            if digest.hexdigest() != entry.lfs.sha256:
                sys.exit(f"{Path(sys.argv[0]).name}: {name} of {repo} does not match its SHA-256")
        paths[name] = path
    return revision, paths


class Graph:
    """Nodes and initializers of one ONNX graph, with fresh names."""

    def __init__(self, weights):
        self.weights = weights
        self.nodes = []
        self.initializers = {}
        self.count = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, hint="c"):
        name = self.name(hint)
        self.initializers[name] = numpy_helper.from_array(np.asarray(value), name)
        return name

    def weight(self, key):
        if key not in self.initializers:
            self.initializers[key] = numpy_helper.from_array(self.weights[key].astype(np.float32), key)
        return key

    def transposed(self, key):
        name = f"{key}^T"
        if name not in self.initializers:
            self.initializers[name] = numpy_helper.from_array(self.weights[key].astype(np.float32).T.copy(), name)
        return name

    def op(self, op_type, inputs, outputs=1, **attrs):
        names = [self.name(op_type) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, inputs, names, **attrs))
        return names[0] if outputs == 1 else names

    def linear(self, x, prefix, bias=True):
        # x @ W^T, as the checkpoint's linear layers mean it.
        y = self.op("MatMul", [x, self.transposed(f"{prefix}.weight")])
        return self.op("Add", [y, self.weight(f"{prefix}.bias")]) if bias else y

    def layer_norm(self, x, prefix):
        return self.op("LayerNormalization", [x, self.weight(f"{prefix}.weight"), self.weight(f"{prefix}.bias")],
                       axis=-1, epsilon=1e-5)

    def gelu(self, x):
        inner = self.op("Erf", [self.op("Mul", [x, self.const(np.float32(1 / np.sqrt(2)))])])
        return self.op("Mul", [self.op("Mul", [x, self.const(np.float32(0.5))]),
                               self.op("Add", [inner, self.const(np.float32(1))])])

    def heads(self, x, n_head, head_dim, keys=False):
        # (N, T, d) -> (N, H, T, dh), or (N, H, dh, T) for keys.
        x = self.op("Reshape", [x, self.const(np.array([0, 0, n_head, head_dim], np.int64))])
        return self.op("Transpose", [x], perm=[0, 2, 3, 1] if keys else [0, 2, 1, 3])

    def attention(self, q, k, v, n_head, d, mask=None):
        head_dim = d // n_head
        scores = self.op("MatMul", [self.heads(q, n_head, head_dim), self.heads(k, n_head, head_dim, keys=True)])
        scores = self.op("Mul", [scores, self.const(np.float32(head_dim ** -0.5))])
        if mask is not None:
            scores = self.op("Add", [scores, mask])
        out = self.op("MatMul", [self.op("Softmax", [scores], axis=-1), self.heads(v, n_head, head_dim)])
        out = self.op("Transpose", [out], perm=[0, 2, 1, 3])
        return self.op("Reshape", [out, self.const(np.array([0, 0, d], np.int64))])

    def attention_by_head(self, q, k, v, n_head, d):
        # The same attention, one head after the other: only one head's (T, T) scores and
        # probabilities exist at a time (9 MB each for 30 seconds of audio, not 72 MB for all
        # eight heads of base), which is most of what the encoder needs while it runs.
        head_dim = d // n_head
        q = self.op("Mul", [q, self.const(np.float32(head_dim ** -0.5))])
        axis, step = self.const(np.array([2], np.int64)), self.const(np.array([1], np.int64))
        outs = []
        for h in range(n_head):
            start, end = self.const(np.array([h * head_dim], np.int64)), self.const(np.array([(h + 1) * head_dim], np.int64))
            qh, kh, vh = (self.op("Slice", [t, start, end, axis, step]) for t in (q, k, v))
            scores = self.op("MatMul", [qh, self.op("Transpose", [kh], perm=[0, 2, 1])])
            outs.append(self.op("MatMul", [self.op("Softmax", [scores], axis=-1), vh]))
        return self.op("Concat", outs, axis=-1)

    def mlp(self, x, prefix):
        h = self.layer_norm(x, f"{prefix}.final_layer_norm")
        return self.linear(self.gelu(self.linear(h, f"{prefix}.fc1")), f"{prefix}.fc2")

    def model(self, inputs, outputs, metadata=None):
        graph = helper.make_graph(self.nodes, "whisper", inputs, outputs, list(self.initializers.values()))
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        for key, value in (metadata or {}).items():
            model.metadata_props.add(key=key, value=str(value))
        onnx.checker.check_model(model, full_check=True)
        return model


def encoder(weights, cfg, metadata):
    g = Graph(weights)
    d, n_head = cfg["d_model"], cfg["encoder_attention_heads"]
    x = g.op("Conv", ["mel", g.weight("model.encoder.conv1.weight"), g.weight("model.encoder.conv1.bias")],
             kernel_shape=[3], pads=[1, 1])
    x = g.gelu(x)
    x = g.op("Conv", [x, g.weight("model.encoder.conv2.weight"), g.weight("model.encoder.conv2.bias")],
             kernel_shape=[3], pads=[1, 1], strides=[2])
    x = g.op("Transpose", [g.gelu(x)], perm=[0, 2, 1])
    # Positions for as many frames as there are, so inputs shorter than 30 seconds work.
    frames = g.op("Slice", [g.op("Shape", [x]), g.const(np.array([1], np.int64)), g.const(np.array([2], np.int64))])
    positions = g.op("Slice", [g.weight("model.encoder.embed_positions.weight"), g.const(np.array([0], np.int64)),
                               frames, g.const(np.array([0], np.int64))])
    x = g.op("Add", [x, positions])
    for i in range(cfg["encoder_layers"]):
        p = f"model.encoder.layers.{i}"
        h = g.layer_norm(x, f"{p}.self_attn_layer_norm")
        a = g.attention_by_head(g.linear(h, f"{p}.self_attn.q_proj"), g.linear(h, f"{p}.self_attn.k_proj", bias=False),
                                g.linear(h, f"{p}.self_attn.v_proj"), n_head, d)
        x = g.op("Add", [x, g.linear(a, f"{p}.self_attn.out_proj")])
        x = g.op("Add", [x, g.mlp(x, p)])
    x = g.layer_norm(x, "model.encoder.layer_norm")
    zero = g.const(np.array([0], np.int64))
    ks, vs = [], []
    for i in range(cfg["decoder_layers"]):
        p = f"model.decoder.layers.{i}.encoder_attn"
        ks.append(g.op("Unsqueeze", [g.linear(x, f"{p}.k_proj", bias=False), zero]))
        vs.append(g.op("Unsqueeze", [g.linear(x, f"{p}.v_proj"), zero]))
    g.nodes.append(helper.make_node("Concat", ks, ["n_layer_cross_k"], axis=0))
    g.nodes.append(helper.make_node("Concat", vs, ["n_layer_cross_v"], axis=0))
    layers = cfg["decoder_layers"]
    return g.model(
        [helper.make_tensor_value_info("mel", TensorProto.FLOAT, ["N", cfg["num_mel_bins"], "T"])],
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, [layers, "N", "T2", d])
         for n in ("n_layer_cross_k", "n_layer_cross_v")],
        metadata)


def decoder(weights, cfg, shared_embedding):
    """The token embedding is also the output projection. With shared_embedding it is stored once,
    transposed, as an overridable initializer (a graph input with a default) that both use: ONNX
    Runtime then neither folds a transposed copy nor prepacks one, so the largest weight of the
    model is in memory once. Without it, the lookup and the projection get constants of their own,
    which the int8 quantiser turns into two int8 tables (instead of dequantizing the whole
    embedding at every step)."""
    g = Graph(weights)
    d, n_head, layers, ctx = cfg["d_model"], cfg["decoder_attention_heads"], cfg["decoder_layers"], cfg["max_target_positions"]
    i64 = lambda *v: g.const(np.array(v, np.int64))
    embedding = "model.decoder.embed_tokens.weight"
    projection = g.transposed(embedding)  # (d, vocab)
    if shared_embedding:  # the rows of the embedding are the projection's columns
        x = g.op("Transpose", [g.op("Gather", [projection, "tokens"], axis=1)], perm=[1, 2, 0])
    else:
        x = g.op("Gather", [g.weight(embedding), "tokens"], axis=0)
    count = g.op("Slice", [g.op("Shape", ["tokens"]), i64(1), i64(2)])
    end = g.op("Add", ["offset", count])
    x = g.op("Add", [x, g.op("Slice", [g.weight("model.decoder.embed_positions.weight"), "offset", end, i64(0)])])
    # Token at position offset+i sees the cached keys 0..offset+i.
    query_pos = g.op("Range", [g.op("Squeeze", ["offset", i64(0)]), g.op("Squeeze", [end, i64(0)]), g.const(np.int64(1))])
    key_pos = g.op("Range", [g.const(np.int64(0)), g.op("Squeeze", [end, i64(0)]), g.const(np.int64(1))])
    future = g.op("Greater", [g.op("Unsqueeze", [key_pos, i64(0)]), g.op("Unsqueeze", [query_pos, i64(1)])])
    mask = g.op("Where", [future, g.const(np.float32(-1e9)), g.const(np.float32(0))])
    new_ks, new_vs = [], []
    for i in range(layers):
        p = f"model.decoder.layers.{i}"
        h = g.layer_norm(x, f"{p}.self_attn_layer_norm")
        caches = []
        for cache_in, proj, bias in (("in_n_layer_self_k_cache", "k_proj", False), ("in_n_layer_self_v_cache", "v_proj", True)):
            cache = g.op("Gather", [cache_in, g.const(np.int64(i))], axis=0)
            before = g.op("Slice", [cache, i64(0), "offset", i64(1)])
            after = g.op("Slice", [cache, end, i64(ctx), i64(1)])
            cache = g.op("Concat", [before, g.linear(h, f"{p}.self_attn.{proj}", bias=bias), after], axis=1)
            caches.append(cache)
        new_ks.append(g.op("Unsqueeze", [caches[0], i64(0)]))
        new_vs.append(g.op("Unsqueeze", [caches[1], i64(0)]))
        k = g.op("Slice", [caches[0], i64(0), end, i64(1)])
        v = g.op("Slice", [caches[1], i64(0), end, i64(1)])
        a = g.attention(g.linear(h, f"{p}.self_attn.q_proj"), k, v, n_head, d, mask)
        x = g.op("Add", [x, g.linear(a, f"{p}.self_attn.out_proj")])
        h = g.layer_norm(x, f"{p}.encoder_attn_layer_norm")
        a = g.attention(g.linear(h, f"{p}.encoder_attn.q_proj"),
                        g.op("Gather", ["n_layer_cross_k", g.const(np.int64(i))], axis=0),
                        g.op("Gather", ["n_layer_cross_v", g.const(np.int64(i))], axis=0), n_head, d)
        x = g.op("Add", [x, g.linear(a, f"{p}.encoder_attn.out_proj")])
        x = g.op("Add", [x, g.mlp(x, p)])
    x = g.layer_norm(x, "model.decoder.layer_norm")
    g.nodes.append(helper.make_node("MatMul", [x, projection], ["logits"]))
    g.nodes.append(helper.make_node("Concat", new_ks, ["out_n_layer_self_k_cache"], axis=0))
    g.nodes.append(helper.make_node("Concat", new_vs, ["out_n_layer_self_v_cache"], axis=0))
    cache = lambda n, dims: helper.make_tensor_value_info(n, TensorProto.FLOAT, dims)
    return g.model(
        [helper.make_tensor_value_info("tokens", TensorProto.INT64, ["N", "n"]),
         cache("in_n_layer_self_k_cache", [layers, "N", ctx, d]), cache("in_n_layer_self_v_cache", [layers, "N", ctx, d]),
         cache("n_layer_cross_k", [layers, "N", "T2", d]), cache("n_layer_cross_v", [layers, "N", "T2", d]),
         helper.make_tensor_value_info("offset", TensorProto.INT64, [1])]
        + ([helper.make_tensor_value_info(projection, TensorProto.FLOAT, [d, cfg["vocab_size"]])] if shared_embedding else []),
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "n", cfg["vocab_size"]]),
         cache("out_n_layer_self_k_cache", [layers, "N", ctx, d]), cache("out_n_layer_self_v_cache", [layers, "N", ctx, d])])


def byte_decoder():
    # The inverse of GPT-2's byte-to-character table, which vocab.json is written in.
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    chars, extra = {}, 0
    for b in range(256):
        if b in printable:
            chars[chr(b)] = b
        else:
            chars[chr(256 + extra)] = b
            extra += 1
    return chars


def metadata(size, cfg, generation, vocab):
    special = vocab
    token = lambda name: special[name]
    languages = sorted(generation.get("lang_to_id", {}).items(), key=lambda item: item[1])
    multilingual = bool(languages)
    sot = token("<|startoftranscript|>")
    sot_sequence = [sot, languages[0][1], token("<|transcribe|>")] if multilingual else [sot]
    no_speech = special.get("<|nospeech|>", special.get("<|nocaptions|>"))
    return {
        "model_type": f"whisper-{size}", "version": "1", "maintainer": "orvane",
        "n_mels": cfg["num_mel_bins"], "n_audio_ctx": cfg["max_source_positions"], "n_audio_state": cfg["d_model"],
        "n_audio_head": cfg["encoder_attention_heads"], "n_audio_layer": cfg["encoder_layers"],
        "n_vocab": cfg["vocab_size"], "n_text_ctx": cfg["max_target_positions"], "n_text_state": cfg["d_model"],
        "n_text_head": cfg["decoder_attention_heads"], "n_text_layer": cfg["decoder_layers"],
        "sot": sot, "sot_index": 0, "eot": token("<|endoftext|>"), "blank_id": 220,
        "is_multilingual": int(multilingual), "no_speech": no_speech,
        "non_speech_tokens": ",".join(map(str, generation.get("suppress_tokens", []))),
        "transcribe": token("<|transcribe|>"), "translate": token("<|translate|>"),
        "sot_prev": token("<|startofprev|>"), "sot_lm": token("<|startoflm|>"),
        "no_timestamps": token("<|notimestamps|>"), "sot_sequence": ",".join(map(str, sot_sequence)),
        "all_language_tokens": ",".join(str(i) for _, i in languages),
        "all_language_codes": ",".join(name.strip("<|>") for name, _ in languages),
    }


def tokens_text(vocab, eot):
    chars = byte_decoder()
    lines = []
    for text, index in sorted(vocab.items(), key=lambda item: item[1]):
        if index < eot:
            raw = bytes(chars[c] for c in text)
            lines.append(f"{base64.b64encode(raw).decode()} {index}\n")
    return "".join(lines)


def main():
    logging.getLogger().setLevel(logging.ERROR)  # the quantiser's advice on other kinds of model
    if len(sys.argv) != 3:
        sys.exit("usage: export-whisper.py SIZE OUTPUT_FOLDER")
    size, out = sys.argv[1], Path(sys.argv[2])
    parts = [f"{size}-{part}{variant}.onnx" for part in ("encoder", "decoder") for variant in ("", ".int8")]
    if (out / COMPLETE).exists() and all((out / name).exists() for name in parts):
        print(out)
        return
    cache = Path(os.environ.get("ORVANE_CACHE_DIR", Path.home() / ".cache/orvane")) / "models/hub"
    revision, paths = fetch(f"openai/whisper-{size}", cache)
    cfg = json.loads(paths["config.json"].read_text())
    generation = json.loads(paths["generation_config.json"].read_text())
    vocab = json.loads(paths["vocab.json"].read_text())
    vocab.update(json.loads(paths["added_tokens.json"].read_text()))
    weights = load_file(paths["model.safetensors"])
    meta = metadata(size, cfg, generation, vocab)
    meta["source"] = f"openai/whisper-{size}@{revision}"
    out.parent.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix=f".{out.name}-", dir=out.parent))
    work.chmod(0o755)
    onnx.save(encoder(weights, cfg, meta), work / f"{size}-encoder.onnx")
    onnx.save(decoder(weights, cfg, shared_embedding=True), work / f"{size}-decoder.onnx")
    onnx.save(decoder(weights, cfg, shared_embedding=False), work / "decoder-to-quantize.onnx")
    for source, part in ((f"{size}-encoder.onnx", "encoder"), ("decoder-to-quantize.onnx", "decoder")):
        quantize_dynamic(work / source, work / f"{size}-{part}.int8.onnx", weight_type=QuantType.QInt8)
    (work / "decoder-to-quantize.onnx").unlink()
    (work / f"{size}-tokens.txt").write_text(tokens_text(vocab, meta["eot"]))
    (work / COMPLETE).write_text(meta["source"] + "\n")
    if out.exists():
        shutil.rmtree(out)
    work.rename(out)
    print(out)


if __name__ == "__main__":
    main()
