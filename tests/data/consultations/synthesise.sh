#!/usr/bin/env bash
# Makes the consultations' audio (see synthesise.py) once and prints its folder under
# ~/.cache/orvane/consultations/. Needs python3 with venv, espeak-ng, and the Hugging Face hub.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
venv="$("$here/../../../scripts/lib/python-env.sh" piper-tts "$here/requirements.txt")"
exec "$venv/bin/python" "$here/synthesise.py"
