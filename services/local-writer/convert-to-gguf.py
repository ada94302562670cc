"""Writes a GGUF file from a Hugging Face checkpoint of the Llama architecture (LlamaForCausalLM:
SmolLM2 and its kin) with the gguf package's writer, for models whose hub copy is safetensors only.

    python convert-to-gguf.py SOURCE_DIR OUTPUT.gguf [--type q8_0|q4_0|f16]

q4_0 keeps the token embedding (which is also the output matrix when tied) in Q8_0: those
weights decide every word, and 4 bits there cost the most quality for the least size.

SOURCE_DIR holds config.json, tokenizer.json, tokenizer_config.json and *.safetensors. The file is
written beside OUTPUT as OUTPUT.tmp and renamed when complete.
"""
import argparse
import json
import os
import struct
import sys

import numpy as np
import gguf

SUPPORTED = {"LlamaForCausalLM"}

# --type → (matrix type, file type)
TYPES = {
    "q8_0": (gguf.GGMLQuantizationType.Q8_0, gguf.LlamaFileType.MOSTLY_Q8_0),
    "q4_0": (gguf.GGMLQuantizationType.Q4_0, gguf.LlamaFileType.MOSTLY_Q4_0),
    "f16": (gguf.GGMLQuantizationType.F16, gguf.LlamaFileType.MOSTLY_F16),
}
KEPT_AT_8_BITS = {"token_embd.weight", "output.weight"}


def read_safetensors(path):
    """name → numpy float32 array; bf16 is widened by hand since numpy has no bfloat16."""
    with open(path, "rb") as f:
        (header_len,) = struct.unpack("<Q", f.read(8))
        header = json.loads(f.read(header_len))
        base = 8 + header_len
        for name, meta in header.items():
            if name == "__metadata__":
                continue
            start, end = meta["data_offsets"]
            f.seek(base + start)
            raw = f.read(end - start)
            dtype = meta["dtype"]
            if dtype == "BF16":
                arr = (np.frombuffer(raw, dtype=np.uint16).astype(np.uint32) << 16).view(np.float32)
            elif dtype == "F16":
                arr = np.frombuffer(raw, dtype=np.float16).astype(np.float32)
            elif dtype == "F32":
                arr = np.frombuffer(raw, dtype=np.float32)
            else:
                raise SystemExit(f"convert: tensor {name} has unsupported dtype {dtype}")
            yield name, arr.reshape(meta["shape"])


def permute(w, n_head):
    # The Hugging Face layout interleaves rotary halves differently from llama.cpp's.
    return w.reshape(n_head, 2, w.shape[0] // n_head // 2, *w.shape[1:]).swapaxes(1, 2).reshape(w.shape)


def add_vocab(writer, src):
    with open(os.path.join(src, "tokenizer.json"), encoding="utf-8") as f:
        tok = json.load(f)
    model = tok["model"]
    if model.get("type") != "BPE":
        raise SystemExit("convert: only byte-level BPE tokenizers are supported")
    vocab = dict(model["vocab"])
    added = {t["id"]: t for t in tok.get("added_tokens", [])}
    for t in added.values():
        vocab[t["content"]] = t["id"]
    size = max(vocab.values()) + 1
    by_id = {i: s for s, i in vocab.items()}
    tokens, types = [], []
    for i in range(size):
        text = by_id.get(i, f"[PAD{i}]")
        tokens.append(text)
        if i not in by_id:
            types.append(gguf.TokenType.UNUSED)
        elif i in added:
            types.append(gguf.TokenType.CONTROL if added[i].get("special") else gguf.TokenType.USER_DEFINED)
        else:
            types.append(gguf.TokenType.NORMAL)
    writer.add_tokenizer_model("gpt2")
    writer.add_tokenizer_pre("smollm")
    writer.add_token_list(tokens)
    writer.add_token_types(types)
    merges = [m if isinstance(m, str) else " ".join(m) for m in model.get("merges", [])]
    writer.add_token_merges(merges)

    with open(os.path.join(src, "tokenizer_config.json"), encoding="utf-8") as f:
        cfg = json.load(f)
    ids = {t["content"]: t["id"] for t in added.values()}

    def token_id(value):
        text = value.get("content") if isinstance(value, dict) else value
        return ids.get(text) if text else None

    for key, add in (("bos_token", writer.add_bos_token_id), ("eos_token", writer.add_eos_token_id),
                     ("unk_token", writer.add_unk_token_id), ("pad_token", writer.add_pad_token_id)):
        tid = token_id(cfg.get(key))
        if tid is not None:
            add(tid)
    writer.add_add_bos_token(bool(cfg.get("add_bos_token", False)))
    if cfg.get("chat_template"):
        writer.add_chat_template(cfg["chat_template"])
    return size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("output")
    ap.add_argument("--type", choices=sorted(TYPES), default="q8_0")
    args = ap.parse_args()

    with open(os.path.join(args.source, "config.json"), encoding="utf-8") as f:
        cfg = json.load(f)
    arch = (cfg.get("architectures") or ["?"])[0]
    if arch not in SUPPORTED:
        raise SystemExit(f"convert: architecture {arch} is not supported (only {', '.join(sorted(SUPPORTED))})")

    n_head = cfg["num_attention_heads"]
    n_kv = cfg.get("num_key_value_heads", n_head)
    n_layer = cfg["num_hidden_layers"]
    head_dim = cfg.get("head_dim") or cfg["hidden_size"] // n_head
    tmp = args.output + ".tmp"
    writer = gguf.GGUFWriter(tmp, gguf.MODEL_ARCH_NAMES[gguf.MODEL_ARCH.LLAMA])
    writer.add_name(os.path.basename(os.path.normpath(args.source)))
    writer.add_context_length(cfg.get("max_position_embeddings", 2048))
    writer.add_embedding_length(cfg["hidden_size"])
    writer.add_block_count(n_layer)
    writer.add_feed_forward_length(cfg["intermediate_size"])
    writer.add_rope_dimension_count(head_dim)
    writer.add_head_count(n_head)
    writer.add_head_count_kv(n_kv)
    writer.add_layer_norm_rms_eps(cfg.get("rms_norm_eps", 1e-5))
    writer.add_rope_freq_base(cfg.get("rope_theta", 10000.0))
    qtype, file_type = TYPES[args.type]
    writer.add_file_type(file_type)
    vocab_size = add_vocab(writer, args.source)
    writer.add_vocab_size(vocab_size)

    names = gguf.get_tensor_name_map(gguf.MODEL_ARCH.LLAMA, n_layer)
    files = sorted(p for p in os.listdir(args.source) if p.endswith(".safetensors"))
    if not files:
        raise SystemExit("convert: no .safetensors file in the source folder")
    for file in files:
        for name, data in read_safetensors(os.path.join(args.source, file)):
            if name.endswith("rotary_emb.inv_freq"):
                continue
            if name.endswith("q_proj.weight"):
                data = permute(data, n_head)
            elif name.endswith("k_proj.weight"):
                data = permute(data, n_kv)
            new_name = names.get_name(name, try_suffixes=(".weight", ".bias"))
            if new_name is None:
                raise SystemExit(f"convert: no GGUF name for tensor {name}")
            # Norms and other vectors stay 32-bit, as llama.cpp expects; matrices take the chosen type.
            if data.ndim == 1 or data.shape[-1] % 32 != 0:
                writer.add_tensor(new_name, data.astype(np.float32))
            elif qtype == gguf.GGMLQuantizationType.F16:
                writer.add_tensor(new_name, data.astype(np.float16))
            else:
                t = gguf.GGMLQuantizationType.Q8_0 if new_name in KEPT_AT_8_BITS else qtype
                q = gguf.quants.quantize(data, t)
                writer.add_tensor(new_name, q, raw_shape=q.shape, raw_dtype=t)
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()
    os.replace(tmp, args.output)
    print(f"convert: wrote {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
