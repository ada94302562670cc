"""Speaks the scripted consultations with two Piper voices into a cache folder outside the clone.

Per visit N: visit-N.clinician.wav and visit-N.patient.wav (16 kHz mono 16-bit, the same length,
each holding only its speaker's turns at their times), visit-N.mixed.wav (both) and
visit-N.turns.json; also visit-de.wav, one German sentence spoken by espeak-ng, with visit-de.txt.
The folder is named after a digest of the scripts, the voices, this program and the tools, so a
second run makes nothing. Prints the folder.
"""
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request
import wave
from importlib.metadata import version
from pathlib import Path

import numpy as np

RATE = 16000
LEAD_SECONDS = 0.5
GAP_SECONDS = 0.45
OVERLAP_SECONDS = 0.8
TAIL_SECONDS = 0.5
TURN_PEAK = 0.6
EDGE_LEVEL = 0.01  # below this a synthesised turn's first and last samples count as silence
OVERLAP_MARK = "[overlap]"

VOICES_REPO = "rhasspy/piper-voices"
VOICES_REVISION = "787e2bde51f316fdd6727dbe37b765f37c766413"
# speaker → voice: its files in the repository, with their sizes and SHA-256 digests.
VOICES = {
    "Clinician": {
        "name": "en_US-john-medium",
        "path": "en/en_US/john/medium/en_US-john-medium",
        "onnx": (63531379, "789c6c875726e627ddee93d51d8727859abe9c091c3d141591f4b83c2072e988"),
        "json": (4965, "af60f177b6b550f3d7a302720c0fb89e7f94a82b5dca464775ef63b1c69ba09a"),
    },
    "Patient": {
        "name": "en_US-ljspeech-medium",
        "path": "en/en_US/ljspeech/medium/en_US-ljspeech-medium",
        "onnx": (63531379, "6f52a751e2349abe7a76735eb09dc1875298c77ea2342ffd2fef79ff81b87f22"),
        "json": (4972, "141d612cc0a95ed7efc1ca936b845c2364967f2e9217c5dbfcf69fc4d6c65860"),
    },
}
TURN_LINE = re.compile(r"^(Clinician|Patient):\s*(.+)$")


def fail(message):
    print(f"synthesise: {message}", file=sys.stderr)
    sys.exit(1)


def parse_script(text, name):
    """A script → (title, [(speaker, text, overlaps_previous)])."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if not lines or not lines[0].startswith("# "):
        fail(f"{name}: the first line must be '# <title>'")
    turns = []
    for line in lines[1:]:
        m = TURN_LINE.match(line)
        if not m:
            fail(f"{name}: not a turn: {line!r}")
        said = m.group(2)
        overlaps = said.startswith(OVERLAP_MARK)
        if overlaps:
            said = said[len(OVERLAP_MARK):].strip()
        turns.append((m.group(1), said, overlaps))
    return lines[0][2:].strip(), turns


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def fetch_checked(url, target, size, digest):
    """Downloads url into target unless a copy of the right size and digest is there already."""
    if target.exists() and target.stat().st_size == size and sha256_of(target) == digest:
        return
    part = target.with_suffix(target.suffix + ".part")
    with urllib.request.urlopen(url, timeout=120) as answer, open(part, "wb") as out:
        shutil.copyfileobj(answer, out, 1 << 20)
    got_size, got_digest = part.stat().st_size, sha256_of(part)
    if got_size != size or got_digest != digest:
        part.unlink()
        fail(f"{url}: got {got_size} bytes with SHA-256 {got_digest}, expected {size} bytes with {digest}")
    part.replace(target)


def voice_files(cache):
    folder = cache / "voices" / "piper"
    folder.mkdir(parents=True, exist_ok=True)
    endpoint = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
    files = {}
    for speaker, voice in VOICES.items():
        for kind, suffix in (("onnx", ".onnx"), ("json", ".onnx.json")):
            size, digest = voice[kind]
            url = f"{endpoint}/{VOICES_REPO}/resolve/{VOICES_REVISION}/{voice['path']}{suffix}"
            fetch_checked(url, folder / f"{voice['name']}{suffix}", size, digest)
        files[speaker] = folder / f"{voice['name']}.onnx"
    return files


def resample(samples, rate):
    """Band-limited resampling to RATE by the discrete Fourier transform (whole clips are short)."""
    if rate == RATE or len(samples) == 0:
        return samples
    n_out = int(round(len(samples) * RATE / rate))
    spectrum = np.fft.rfft(samples)[: n_out // 2 + 1]
    return np.fft.irfft(spectrum, n_out) * (n_out / len(samples))


def trimmed_and_levelled(samples):
    loud = np.flatnonzero(np.abs(samples) >= EDGE_LEVEL * max(np.abs(samples).max(), 1e-9))
    if len(loud) == 0:
        fail("a turn synthesised to silence")
    clip = samples[loud[0]: loud[-1] + 1]
    return clip * (TURN_PEAK / np.abs(clip).max())


def speak(voice, text):
    chunks = list(voice.synthesize(text))
    audio = np.concatenate([c.audio_float_array for c in chunks]) if chunks else np.zeros(0)
    return trimmed_and_levelled(resample(audio.astype(np.float64), chunks[0].sample_rate))


def layout(durations, overlaps):
    """Turn lengths in samples → start samples: a gap after each turn, or for a turn marked as
    overlapping, a start before the previous one ends (never before it starts)."""
    starts = []
    for i, length in enumerate(durations):
        if i == 0:
            starts.append(int(LEAD_SECONDS * RATE))
            continue
        prev_start, prev_end = starts[-1], starts[-1] + durations[i - 1]
        if overlaps[i]:
            starts.append(max(prev_start + int(0.3 * RATE), prev_end - int(OVERLAP_SECONDS * RATE)))
        else:
            starts.append(prev_end + int(GAP_SECONDS * RATE))
    return starts


def write_wav(path, samples):
    pcm = (np.clip(samples, -1.0, 1.0) * 32767).round().astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def synthesise_visit(voices, number, turns, out):
    clips = [speak(voices[speaker], said) for speaker, said, _ in turns]
    starts = layout([len(c) for c in clips], [o for _, _, o in turns])
    total = max(s + len(c) for s, c in zip(starts, clips)) + int(TAIL_SECONDS * RATE)
    tracks = {speaker: np.zeros(total) for speaker in VOICES}
    described = []
    for (speaker, said, _), clip, start in zip(turns, clips, starts):
        tracks[speaker][start: start + len(clip)] += clip
        described.append({"speaker": speaker.lower(), "start_seconds": start / RATE,
                          "end_seconds": (start + len(clip)) / RATE, "text": said})
    write_wav(out / f"visit-{number}.clinician.wav", tracks["Clinician"])
    write_wav(out / f"visit-{number}.patient.wav", tracks["Patient"])
    write_wav(out / f"visit-{number}.mixed.wav", tracks["Clinician"] + tracks["Patient"])
    (out / f"visit-{number}.turns.json").write_text(json.dumps(described, indent=1) + "\n")


def german_clip(text, out):
    with tempfile.TemporaryDirectory() as tmp:
        raw = Path(tmp) / "de.wav"
        subprocess.run(["espeak-ng", "-v", "de", "-w", str(raw), text], check=True)
        with wave.open(str(raw), "rb") as w:
            rate = w.getframerate()
            samples = np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float64) / 32768
    write_wav(out / "visit-de.wav", trimmed_and_levelled(resample(samples, rate)))
    (out / "visit-de.txt").write_text(text + "\n")


def main():
    here = Path(__file__).resolve().parent
    cache = Path(os.environ.get("ORVANE_CACHE_DIR", Path.home() / ".cache" / "orvane"))
    scripts = sorted(here.glob("visit-*.script.txt"), key=lambda p: int(p.name.split("-")[1].split(".")[0]))
    german = (here / "visit-de.txt").read_text().strip()
    espeak = subprocess.run(["espeak-ng", "--version"], capture_output=True, text=True, check=True).stdout.strip()
    key = hashlib.sha256()
    for part in [p.read_bytes() for p in scripts] + [german.encode(), Path(__file__).read_bytes(),
                                                   json.dumps(VOICES, sort_keys=True).encode(),
                                                   version("piper-tts").encode(), espeak.encode()]:
        key.update(hashlib.sha256(part).digest())
    out = cache / "consultations" / key.hexdigest()[:16]
    (cache / "consultations").mkdir(parents=True, exist_ok=True)
    # Runs started together wait for one synthesis; one cut short leaves no .complete mark.
    with open(cache / "consultations" / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (out / ".complete").exists():
            from piper import PiperVoice

            voices = {speaker: PiperVoice.load(str(path)) for speaker, path in voice_files(cache).items()}
            work = Path(tempfile.mkdtemp(dir=cache / "consultations", prefix=".making-"))
            for script in scripts:
                number = script.name.split("-")[1].split(".")[0]
                title, turns = parse_script(script.read_text(), script.name)
                synthesise_visit(voices, number, turns, work)
                (work / f"visit-{number}.title.txt").write_text(title + "\n")
            german_clip(german, work)
            (work / ".complete").touch()
            shutil.rmtree(out, ignore_errors=True)
            work.rename(out)
    print(out)


if __name__ == "__main__":
    main()
