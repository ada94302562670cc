#!/usr/bin/env python3
"""Makes the two models sherpa-onnx's offline speaker diarization reads, into one folder:

  segmentation.onnx  onnx-community/pyannote-segmentation-3.0 (checked against the hub's size and
                     SHA-256), with the metadata sherpa-onnx's pyannote reader needs added.
  embedding.onnx     the project's own speaker "embedding": no trained network is served to these
                     machines, so this is a classical statistics embedding in sherpa-onnx's
                     wespeaker layout (input fbank features [N, T, 80], output [N, D]): the
                     per-dimension mean and standard deviation of the log-mel features and of
                     their deltas over time, projected by a linear discriminant analysis learnt
                     here from many espeak-ng voices (voices, pitches and texts none of the tests
                     or benchmarks use), so that what differs between voices counts and what
                     varies within one voice does not. It tells apart voices as different as a
                     man's and a woman's; it is much weaker than a trained network, which a clinic
                     can name in the settings instead.

  diarization-models.py OUTPUT_FOLDER SHERPA_C_API_LIBRARY

The background statistics are taken through the library's own feature extraction (its C API,
through ctypes), so they match what it feeds the model. The folder is written through a temporary
sibling and renamed when complete; a complete folder is kept, so a second run does nothing.
"""
import ctypes
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

COMPLETE = ".complete"
SEGMENTATION_REPO = "onnx-community/pyannote-segmentation-3.0"
SEGMENTATION_FILE = "onnx/model.onnx"
# pyannote segmentation-3.0: 10-second windows at 16 kHz, 7 powerset classes over 3 speakers
# (at most 2 at once); its SincNet front end sees 991 samples, one output frame per 270.
SEGMENTATION_META = {
    "model_type": "pyannote-segmentation-3.0",
    "sample_rate": "16000",
    "window_size": "160000",
    "receptive_field_size": "991",
    "receptive_field_shift": "270",
    "num_speakers": "3",
    "powerset_max_classes": "2",
    "num_classes": "7",
}
CHUNK_SECONDS = 3.0
# The background voices: espeak-ng voices and pitches (the tests' fallback set speaks en-us and
# en-gb+f3, and the threshold is checked on it, so neither is here).
BACKGROUND_VOICES = [f"{voice}{variant}" for voice in ("en-gb", "en-gb-scotland", "en-029", "en-us-nyc", "en-gb-x-rp")
                     for variant in ("", "+m3", "+m6", "+f2", "+f4")]
BACKGROUND_PITCHES = (25, 50, 75)
BACKGROUND_TEXT = (
    "The north wind and the sun were disputing which was the stronger, when a traveller came along "
    "wrapped in a warm cloak. They agreed that the one who first succeeded in making the traveller take "
    "his cloak off should be considered stronger than the other. Then the north wind blew as hard as he "
    "could, but the more he blew the more closely did the traveller fold his cloak around him. At last "
    "the north wind gave up the attempt. Then the sun shone out warmly, and immediately the traveller "
    "took off his cloak. And so the north wind was obliged to confess that the sun was the stronger.")
DISCRIMINANTS = 24


def hub_fetch():
    """export-whisper.py's checked download, shared rather than repeated."""
    spec = importlib.util.spec_from_file_location("export_whisper", Path(__file__).with_name("export-whisper.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.fetch


def segmentation(cache, out):
    revision, paths = hub_fetch()(SEGMENTATION_REPO, cache, (SEGMENTATION_FILE,))
    model = onnx.load(paths[SEGMENTATION_FILE])
    del model.metadata_props[:]
    for key, value in {**SEGMENTATION_META, "source": f"{SEGMENTATION_REPO}@{revision}"}.items():
        model.metadata_props.add(key=key, value=value)
    onnx.save(model, out)


def statistics_graph(mean, scale, projection):
    """[N, T, 80] log-mel → [N, D]: ((stats − mean) · scale) × projection, where stats are the mean
    and standard deviation of the features and of their deltas (320 values)."""
    nodes, inits = [], []

    def const(name, value):
        inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def op(kind, inputs, output, **attrs):
        nodes.append(helper.make_node(kind, inputs, [output], **attrs))
        return output

    axis = const("axis_t", np.array([1], dtype=np.int64))
    eps = const("eps", np.array(1e-4, dtype=np.float32))

    def mean_std(x, tag):
        m = op("ReduceMean", [x], f"{tag}_mean3", axes=[1], keepdims=1)
        d = op("Sub", [x, m], f"{tag}_centred")
        v = op("ReduceMean", [op("Mul", [d, d], f"{tag}_sq")], f"{tag}_var", axes=[1], keepdims=0)
        s = op("Sqrt", [op("Add", [v, eps], f"{tag}_var_eps")], f"{tag}_std")
        return op("Squeeze", [m, axis], f"{tag}_mean"), s

    # Deltas over ±1 frame; a one-frame input has none, and its delta statistics are zero.
    starts_next = const("one", np.array([1], dtype=np.int64))
    big = const("big", np.array([1 << 30], dtype=np.int64))
    zero = const("zero", np.array([0], dtype=np.int64))
    minus_one = const("minus_one", np.array([-1], dtype=np.int64))
    later = op("Slice", ["feats", starts_next, big, axis], "later")
    earlier = op("Slice", ["feats", zero, minus_one, axis], "earlier")
    first = op("Slice", ["feats", zero, starts_next, axis], "first")
    delta = op("Concat", [op("Sub", [later, earlier], "delta_body"), op("Sub", [first, first], "delta_pad")], "delta", axis=1)
    m, s = mean_std("feats", "f")
    dm, ds = mean_std(delta, "d")
    stats = op("Concat", [m, s, dm, ds], "stats", axis=1)
    centred = op("Sub", [stats, const("bg_mean", mean.astype(np.float32))], "stats_centred")
    scaled = op("Mul", [centred, const("bg_scale", scale.astype(np.float32))], "stats_scaled")
    op("MatMul", [scaled, const("projection", projection.astype(np.float32))], "embedding")
    dim = projection.shape[1]
    graph = helper.make_graph(
        nodes, "statistics_embedding",
        [helper.make_tensor_value_info("feats", TensorProto.FLOAT, ["N", "T", 80])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["N", dim])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    for key, value in {"framework": "wespeaker", "output_dim": str(dim), "sample_rate": "16000",
                       "normalize_samples": "0", "language": "English",
                       "comment": "statistics pooling of log-mel features, not a trained network"}.items():
        model.metadata_props.add(key=key, value=value)
    onnx.checker.check_model(model)
    return model


class Extractor:
    """sherpa-onnx's speaker embedding extractor through its C API."""

    class Config(ctypes.Structure):
        _fields_ = [("model", ctypes.c_char_p), ("num_threads", ctypes.c_int32),
                    ("debug", ctypes.c_int32), ("provider", ctypes.c_char_p)]

    def __init__(self, library, model):
        self.lib = ctypes.CDLL(library)
        lib = self.lib
        lib.SherpaOnnxCreateSpeakerEmbeddingExtractor.restype = ctypes.c_void_p
        lib.SherpaOnnxSpeakerEmbeddingExtractorCreateStream.restype = ctypes.c_void_p
        lib.SherpaOnnxSpeakerEmbeddingExtractorCreateStream.argtypes = [ctypes.c_void_p]
        lib.SherpaOnnxSpeakerEmbeddingExtractorDim.argtypes = [ctypes.c_void_p]
        lib.SherpaOnnxOnlineStreamAcceptWaveform.argtypes = [ctypes.c_void_p, ctypes.c_int32,
                                                            ctypes.POINTER(ctypes.c_float), ctypes.c_int32]
        lib.SherpaOnnxOnlineStreamInputFinished.argtypes = [ctypes.c_void_p]
        lib.SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding.restype = ctypes.POINTER(ctypes.c_float)
        lib.SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding.argtypes = [ctypes.POINTER(ctypes.c_float)]
        lib.SherpaOnnxDestroyOnlineStream.argtypes = [ctypes.c_void_p]
        lib.SherpaOnnxDestroySpeakerEmbeddingExtractor.argtypes = [ctypes.c_void_p]
        config = Extractor.Config(str(model).encode(), 1, 0, b"cpu")
        self.handle = lib.SherpaOnnxCreateSpeakerEmbeddingExtractor(ctypes.byref(config))
        if not self.handle:
            sys.exit("diarization-models: the library refused the statistics model")
        self.dim = lib.SherpaOnnxSpeakerEmbeddingExtractorDim(ctypes.c_void_p(self.handle))

    def __call__(self, samples):
        lib, handle = self.lib, ctypes.c_void_p(self.handle)
        stream = ctypes.c_void_p(lib.SherpaOnnxSpeakerEmbeddingExtractorCreateStream(handle))
        data = np.ascontiguousarray(samples, dtype=np.float32)
        lib.SherpaOnnxOnlineStreamAcceptWaveform(stream, 16000, data.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), len(data))
        lib.SherpaOnnxOnlineStreamInputFinished(stream)
        vector = lib.SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(handle, stream)
        out = np.array(vector[: self.dim], dtype=np.float64)
        lib.SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(vector)
        lib.SherpaOnnxDestroyOnlineStream(stream)
        return out


def spoken(voice, pitch, work):
    """espeak-ng's 22.05 kHz speech of the background text, at 16 kHz in [-1, 1]."""
    path = work / "say.wav"
    subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-w", str(path), BACKGROUND_TEXT], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with wave.open(str(path)) as w:
        rate = w.getframerate()
        samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    path.unlink()
    times = np.arange(int(len(samples) * 16000 / rate)) / 16000.0
    return np.interp(times, np.arange(len(samples)) / rate, samples)


def background_speech(work):
    """[(voice, [chunks])]: each background voice's speech in overlapping 3-second chunks."""
    if shutil.which("espeak-ng") is None:
        sys.exit("diarization-models: espeak-ng is needed for the background voices (Debian's espeak-ng)")
    size = int(CHUNK_SECONDS * 16000)
    voices = []
    for voice in BACKGROUND_VOICES:
        for pitch in BACKGROUND_PITCHES:
            clip = spoken(voice, pitch, work)
            voices.append([clip[i:i + size] for i in range(0, len(clip) - size + 1, size // 2)])
    return voices


def discriminants(stats_by_voice):
    """Centre, scale and the projection maximising between-voice over within-voice variance."""
    everything = np.concatenate(stats_by_voice)
    mean = everything.mean(axis=0)
    scale = 1.0 / np.maximum(everything.std(axis=0), 1e-3)
    groups = [(s - mean) * scale for s in stats_by_voice]
    dim = everything.shape[1]
    within = sum((g - g.mean(axis=0)).T @ (g - g.mean(axis=0)) for g in groups) / len(everything)
    between = sum(len(g) * np.outer(g.mean(axis=0), g.mean(axis=0)) for g in groups) / len(everything)
    within += 1e-2 * np.trace(within) / dim * np.eye(dim)  # few voices, many dimensions
    # Whiten the within-voice scatter, then take the between-voice scatter's main directions.
    values, vectors = np.linalg.eigh(within)
    whiten = vectors / np.sqrt(values)
    b_values, b_vectors = np.linalg.eigh(whiten.T @ between @ whiten)
    order = np.argsort(b_values)[::-1][:DISCRIMINANTS]
    projection = whiten @ b_vectors[:, order]
    return mean, scale, projection


def embedding(library, work):
    raw_dim = 320
    raw = work / "raw.onnx"
    onnx.save(statistics_graph(np.zeros(raw_dim), np.ones(raw_dim), np.eye(raw_dim)), raw)
    extract = Extractor(library, raw)
    stats = [np.stack([extract(chunk) for chunk in chunks]) for chunks in background_speech(work)]
    raw.unlink()
    return statistics_graph(*discriminants(stats))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: diarization-models.py OUTPUT_FOLDER SHERPA_C_API_LIBRARY")
    out, library = Path(sys.argv[1]), sys.argv[2]
    names = ("segmentation.onnx", "embedding.onnx")
    if (out / COMPLETE).exists() and all((out / name).exists() for name in names):
        print(out)
        return
    cache = Path(os.environ.get("ORVANE_CACHE_DIR", Path.home() / ".cache/orvane")) / "models/hub"
    out.parent.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix=f".{out.name}-", dir=out.parent))
    work.chmod(0o755)
    segmentation(cache, work / "segmentation.onnx")
    onnx.save(embedding(library, work), work / "embedding.onnx")
    (work / COMPLETE).write_text(f"{SEGMENTATION_REPO}\n")
    if out.exists():
        shutil.rmtree(out)
    work.rename(out)
    print(out)


if __name__ == "__main__":
    main()
