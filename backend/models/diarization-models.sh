#!/usr/bin/env bash
# Prints the folder of the speaker diarization models (see diarization-models.py), made on first
# use into ~/.cache/orvane/models/diarization and reused by every later run and clean clone.
#   backend/models/diarization-models.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="${ORVANE_CACHE_DIR:-$HOME/.cache/orvane}/models"
mkdir -p "$root"
env="$("$here/../../scripts/lib/python-env.sh" whisper-export "$here/export-requirements.txt")"
sherpa="$("$here/../../scripts/lib/python-env.sh" sherpa-onnx "$here/sherpa-onnx-requirements.txt")"
library="$(ls "$sherpa"/lib/python3*/site-packages/sherpa_onnx/lib/libsherpa-onnx-c-api.so | head -1)"
# Runs started together wait for one build.
exec 9>"$root/.diarization.lock"
flock 9
"$env/bin/python" "$here/diarization-models.py" "$root/diarization" "$library"
