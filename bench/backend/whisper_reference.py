"""Word error rate and real-time factor of faster-whisper on the LibriVox clips of
pocketsphinx-testdata, for the reference of the backend's own Whisper engine.

The CTranslate2 exports of Whisper (Systran/faster-whisper-*) are not served by the model hub this
machine reaches, so the model is made here from the served openai/whisper-<size> repository: its
safetensors weights go into CTranslate2's Whisper model description (WhisperSpec) through its own loader,
without PyTorch. Downloads and conversions are kept in ~/.cache/orvane/models and checked by their
SHA-256, so a second run downloads and converts nothing.
"""
import argparse
import hashlib
import json
import os
import re
import sys
import time
import types
import wave
from pathlib import Path

import numpy as np

CLIPS = Path("/usr/share/pocketsphinx/test/data/librivox")
CACHE = Path(os.environ.get("ORVANE_CACHE_DIR", Path.home() / ".cache" / "orvane")) / "models"
MODEL_FILES = ["config.json", "generation_config.json", "model.safetensors", "preprocessor_config.json",
               "special_tokens_map.json", "tokenizer.json", "vocab.json", "merges.txt", "added_tokens.json",
               "tokenizer_config.json", "normalizer.json"]


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def fetch(repo):
    """The repository's files at its current commit, each checked against the hub's SHA-256."""
    from huggingface_hub import HfApi, hf_hub_download

    api = HfApi()
    info = api.model_info(repo, files_metadata=True)
    present = {s.rfilename: s for s in info.siblings}
    folder = None
    for name in MODEL_FILES:
        if name not in present:
            continue
        path = Path(hf_hub_download(repo, name, revision=info.sha, cache_dir=CACHE / "hub"))
        lfs = present[name].lfs
        if lfs is not None and sha256_of(path) != lfs.sha256:
            path.unlink()
            sys.exit(f"{repo}/{name} arrived damaged (its SHA-256 differs from the hub's)")
        folder = path.parent
    return folder, info.sha


class Node(types.SimpleNamespace):
    pass


def module_tree(tensors):
    """The weights as the attribute tree of the transformers model CTranslate2's loader reads."""
    root = Node()
    for key, value in tensors.items():
        node = root
        parts = key.split(".")
        for i, part in enumerate(parts[:-1]):
            if part.isdigit():
                index = int(part)
                while len(node) <= index:
                    node.append(Node())
                node = node[index]
                continue
            nxt = parts[i + 1]
            if not hasattr(node, part):
                setattr(node, part, [] if nxt.isdigit() else Node())
            node = getattr(node, part)
        setattr(node, parts[-1], value)
    return root


def convert(source, output):
    """CTranslate2's Whisper loader fed with the safetensors weights and the repository's JSON."""
    from ctranslate2.converters import transformers as ct2_transformers
    from safetensors.numpy import load_file
    from tokenizers import Tokenizer

    # The loader asks whether a layer is GPT-2's Conv1D; Whisper has none.
    ct2_transformers.transformers = types.SimpleNamespace(Conv1D=type("Conv1D", (), {}))
    config = json.loads((source / "config.json").read_text())
    generation = json.loads((source / "generation_config.json").read_text())
    specials = json.loads((source / "special_tokens_map.json").read_text())

    tree = module_tree(load_file(str(source / "model.safetensors")))
    # Biases the checkpoint leaves out (the key projections) are none.
    for coder in (tree.model.encoder, tree.model.decoder):
        for layer in coder.layers:
            for attention in [layer.self_attn] + ([layer.encoder_attn] if hasattr(layer, "encoder_attn") else []):
                for proj in ("q_proj", "k_proj", "v_proj", "out_proj"):
                    module = getattr(attention, proj)
                    if not hasattr(module, "bias"):
                        module.bias = None
    if not hasattr(tree, "proj_out"):
        tree.proj_out = Node(weight=tree.model.decoder.embed_tokens.weight)
    tree.config = types.SimpleNamespace(**config)
    tree.generation_config = types.SimpleNamespace(**generation)
    tree.name_or_path = str(source)

    vocab = Tokenizer.from_file(str(source / "tokenizer.json")).get_vocab(with_added_tokens=True)
    extra = [t["content"] if isinstance(t, dict) else t for t in specials.get("additional_special_tokens", [])]
    tokenizer = types.SimpleNamespace(get_vocab=lambda: vocab, additional_special_tokens=extra,
                                      convert_tokens_to_ids=lambda token: vocab[token])

    spec = ct2_transformers.WhisperLoader()(tree, tokenizer)
    spec.validate()
    spec.optimize(quantization="float32")
    output.mkdir(parents=True, exist_ok=True)
    spec.save(str(output))
    for name in ("tokenizer.json", "preprocessor_config.json"):
        (output / name).write_bytes((source / name).read_bytes())
    (output / ".complete").write_text(json.dumps({name: sha256_of(output / name) for name in ("model.bin",)}))


def model_folder(size):
    repo = f"openai/whisper-{size}"
    source, commit = fetch(repo)
    output = CACHE / "ctranslate2" / f"whisper-{size}-{commit}"
    marker = output / ".complete"
    if marker.exists():
        expected = json.loads(marker.read_text())
        if all(sha256_of(output / name) == digest for name, digest in expected.items()):
            return output, repo, commit
    convert(source, output)
    return output, repo, commit


def clips():
    texts = {}
    for line in (CLIPS / "transcription").read_text().splitlines():
        match = re.match(r"<s>(.*)</s>\s*\((.+)\)", line.strip())
        if match:
            texts[match.group(2)] = match.group(1).strip()
    for name, text in sorted(texts.items()):
        yield name, read_wav(CLIPS / f"{name}.wav"), text


# Whisper writes the abbreviations the reference spells out.
SPELLED = {"mr": "mister", "mrs": "missus", "dr": "doctor"}


def words(text):
    return [SPELLED.get(w, w) for w in re.sub(r"[^a-z0-9' ]+", " ", text.lower().replace("-", " ")).split()]


def read_wav(path):
    with wave.open(str(path)) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0


def transcribe_clips(args):
    """One size on the caller's clips: each one's words and decoding time, and the peak memory."""
    import resource
    from faster_whisper import WhisperModel

    paths = [line for line in Path(args.clips).read_text().splitlines() if line]
    size = args.sizes.split(",")[0]
    folder, repo, commit = model_folder(size)
    started = time.perf_counter()
    model = WhisperModel(str(folder), device="cpu", compute_type=args.compute_type,
                         cpu_threads=int(args.threads.split(",")[0]))
    load = time.perf_counter() - started
    audio = [read_wav(path) for path in paths]
    model.transcribe(audio[0], language="en", beam_size=args.beam_size)  # warm-up
    clips = []
    for path, samples in zip(paths, audio):
        started = time.perf_counter()
        segments, _ = model.transcribe(samples, language="en", beam_size=args.beam_size)
        text = " ".join(s.text for s in segments)  # decoding happens as the segments are read
        clips.append({"wav": path, "text": text, "seconds": time.perf_counter() - started})
    import faster_whisper
    print(json.dumps({"engine": f"faster-whisper {faster_whisper.__version__}", "model": repo, "commit": commit,
                      "load_seconds": load, "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                      "clips": clips}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="tiny.en,base.en")
    parser.add_argument("--threads", default="1,2")
    parser.add_argument("--compute-type", default="int8")
    parser.add_argument("--beam-size", type=int, default=5)
    parser.add_argument("--clips", help="a file naming one WAV a line: their transcripts and times instead of the WER")
    args = parser.parse_args()
    if args.clips:
        return transcribe_clips(args)

    import jiwer
    from faster_whisper import WhisperModel

    data = list(clips())
    seconds = sum(len(audio) for _, audio, _ in data) / 16000.0
    results = []
    for size in args.sizes.split(","):
        folder, repo, commit = model_folder(size)
        for threads in (int(t) for t in args.threads.split(",")):
            model = WhisperModel(str(folder), device="cpu", compute_type=args.compute_type, cpu_threads=threads)
            model.transcribe(data[0][1], language="en", beam_size=args.beam_size)  # warm-up
            refs, hyps = [], []
            started = time.perf_counter()
            for _, audio, text in data:
                segments, _ = model.transcribe(audio, language="en", beam_size=args.beam_size)
                hyps.append(" ".join(words(" ".join(s.text for s in segments))))
                refs.append(" ".join(words(text)))
            elapsed = time.perf_counter() - started
            results.append({
                "model": repo, "commit": commit, "threads": threads, "compute_type": args.compute_type,
                "beam_size": args.beam_size, "audio_seconds": round(seconds, 2),
                "wer": round(jiwer.wer(refs, hyps), 4), "real_time_factor": round(elapsed / seconds, 4),
                "transcripts": hyps,
            })
    import faster_whisper, ctranslate2
    print(json.dumps({"engine": f"faster-whisper {faster_whisper.__version__}",
                      "ctranslate2": ctranslate2.__version__, "clips": len(data), "results": results}, indent=1))


if __name__ == "__main__":
    main()
