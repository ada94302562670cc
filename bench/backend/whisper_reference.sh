#!/usr/bin/env bash
# Reference figures for the built-in Whisper engine: PyPI faster-whisper (pinned in
# whisper_reference.requirements.txt, in an environment of its own outside the clone) on the
# LibriVox clips of Debian's pocketsphinx-testdata. Prints one JSON object.
#   bench/backend/whisper_reference.sh [--sizes tiny.en,base.en] [--threads 1,2] [--compute-type int8]
#   bench/backend/whisper_reference.sh --clips LIST --sizes base.en --threads 2   (the WAVs LIST names:
#   each one's text and decoding time, the peak memory; for whisper_engine_bench)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
venv=$(bash "$here/../../scripts/lib/python-env.sh" whisper-reference "$here/whisper_reference.requirements.txt")
exec "$venv/bin/python" "$here/whisper_reference.py" "$@"
